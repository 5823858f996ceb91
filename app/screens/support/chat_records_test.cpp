// The chat records read from server answers and the cache, written back to the cache, and the
// small pure rules around them (token expiry, addresses, multipart form, identity).
#include "app/screens/support/chat_records.h"

#include <gtest/gtest.h>

#include "app/panel/panel_state.h"
#include "app/screens/support/chat_addresses.h"
#include "app/screens/support/chat_identity.h"
#include "app/screens/support/jwt_expiry.h"
#include "app/screens/support/multipart_form.h"

namespace nerovik::support {
namespace {

// A fixed clock in whole seconds, so a trip through the cache loses nothing. It differs from the
// 1,700,000,000 used below, so a wrong fallback to `now` would show.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'800'000'000);

TEST(ChatRecordsTest, MessageReadsLeniently) {
  const auto message = ChatMessage::fromJson(
      nlohmann::json::parse(R"({"created_at": "1700000000", "id": 12.7, "content": null,
        "attachments": [{"file_type": "image", "width": "40"}, 3],
        "sender": {"name": "Ann", "thumbnail": "https://a/t.png"}, "private": 1})"),
      kNow);
  EXPECT_EQ(message.createdAt.toSecsSinceEpoch(), 1'700'000'000);
  // The fraction 12.7 is truncated. Comparing the optional with 12 also fails when it is empty, so
  // no separate check is needed.
  EXPECT_EQ(message.id, 12);
  EXPECT_EQ(message.messageType, 0);
  EXPECT_EQ(message.contentType, "text");
  EXPECT_EQ(message.content, "");
  // The bare 3 in the list is skipped. ASSERT ends the test on a wrong size, because the next
  // lines index element 0.
  ASSERT_EQ(message.attachments.size(), 1u);
  EXPECT_EQ(message.attachments[0].fileType, "image");
  EXPECT_EQ(message.attachments[0].width, 40);
  // The sender has neither "available_name" nor "avatar_url", so "name" and "thumbnail" stand in.
  EXPECT_EQ(message.senderName, "Ann");
  EXPECT_EQ(message.senderAvatarUrl, "https://a/t.png");
  EXPECT_FALSE(message.isPrivate);  // only exactly true counts
  EXPECT_EQ(message.state, SupportSendState::sent);

  const auto bare = ChatMessage::fromJson(nlohmann::json::parse(R"({"created_at": "soon"})"), kNow);
  EXPECT_EQ(bare.createdAt, kNow);
  EXPECT_FALSE(bare.id);
}

// Checks first that empty optional parts leave no keys behind, then fills some of them and sends
// the message through text and back, as the cache does.
TEST(ChatRecordsTest, CacheFormLeavesOutWhatIsEmpty) {
  ChatMessage message;
  message.id = 5;
  message.content = QStringLiteral("hi");
  message.createdAt = kNow;
  message.senderName = QStringLiteral("Bo");
  const nlohmann::json written = message.toJson();
  EXPECT_FALSE(written.contains("echo_id"));
  EXPECT_FALSE(written.contains("attachments"));
  EXPECT_FALSE(written.contains("conversation_id"));
  EXPECT_FALSE(written.contains("private"));
  EXPECT_EQ(written["sender"]["name"], "Bo");

  message.echoId = QStringLiteral("nv-1-0");
  ChatAttachment picture;
  picture.fileType = QStringLiteral("image");
  picture.localBytes = QByteArray("raw");
  message.attachments.push_back(picture);
  // The stray 7 must be dropped on reading, and the local bytes set above must not come back,
  // since toJson never writes them.
  const auto back = messagesFromCache(nlohmann::json::array({message.toJson(), 7}).dump(), kNow);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].echoId, "nv-1-0");
  EXPECT_EQ(back[0].createdAt, kNow);
  ASSERT_EQ(back[0].attachments.size(), 1u);
  EXPECT_FALSE(back[0].attachments[0].localBytes);
  EXPECT_FALSE(message.attachments[0].toJson().contains("width"));
}

TEST(ChatRecordsTest, StoredContact) {
  struct Case {
    const char* text;
    bool usable;
  };
  // Only the first text is an object with a non-empty token. The others fail on an empty token, no
  // token, a list and unparsable text, in that order.
  const Case cases[] = {
      {R"({"auth_token": "a", "contact_id": "9"})", true},
      {R"({"auth_token": ""})", false},
      {R"({"pubsub_token": "p"})", false},
      {R"(["auth_token"])", false},
      {"not json", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChatContact::fromStored(c.text).has_value(), c.usable) << c.text;

  const auto contact = ChatContact::fromStored(R"({"auth_token": "a", "contact_id": "9"})");
  EXPECT_EQ(contact->pubsubToken, "");
  EXPECT_EQ(contact->contactId, 9);
  // The id was read from the text "9" but is stored as a number; both forms must give 9.
  EXPECT_EQ(ChatContact::fromStored(contact->toStored())->contactId, 9);
  const ChatContact withoutId{QStringLiteral("a"), {}, std::nullopt};
  EXPECT_EQ(withoutId.toStored().find("contact_id"), std::string::npos);
}

TEST(ChatRecordsTest, ConfigAnswerPageAndAgents) {
  const auto contact = ChatContact::fromConfigAnswer(nlohmann::json::parse(
      R"({"website_channel_config": {"auth_token": "t"}, "contact": {"id": "4"}})"));
  EXPECT_EQ(contact.authToken, "t");
  EXPECT_EQ(contact.pubsubToken, "");
  EXPECT_EQ(contact.contactId, 4);
  struct Case {
    const char* body;
    const char* error;
  };
  // The second body has a text where an object belongs, so no token is found inside it. The list
  // fails earlier, at the object check, and so gets the other message.
  const Case failures[] = {
      {R"({"contact": {"pubsub_token": "p"}})", "Chatwoot 0 no auth token"},
      {R"({"website_channel_config": "t"})", "Chatwoot 0 no auth token"},
      {R"([1])", "Chatwoot 0 bad config response"},
  };
  for (const auto& c : failures) {
    try {
      ChatContact::fromConfigAnswer(nlohmann::json::parse(c.body));
      // Reached only when nothing was thrown; without it, a body wrongly accepted would pass
      // unnoticed.
      ADD_FAILURE() << c.body;
    } catch (const SupportChatError& error) {
      EXPECT_STREQ(error.what(), c.error) << c.body;
      EXPECT_EQ(error.status(), 0);
    }
  }

  const auto page = ChatMessagePage::fromJson(
      nlohmann::json::parse(
          R"({"payload": [{"id": 1}, "x"], "meta": {"contact_last_seen_at": 9}})"),
      kNow);
  EXPECT_EQ(page.messages.size(), 1u);
  EXPECT_EQ(page.contactLastSeenAt, 9);
  // A "payload" that is an object gives an empty page, not an error.
  EXPECT_TRUE(ChatMessagePage::fromJson(nlohmann::json::parse(R"({"payload": {}})"), kNow)
                  .messages.empty());
  const auto agents = agentsFromJson(nlohmann::json::parse(
      R"({"payload": [{"id": 1, "name": "Ann", "availability_status": "online"}, 2]})"));
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_EQ(agents[0].availabilityStatus, "online");
}

TEST(ChatRecordsTest, ErrorText) {
  EXPECT_STREQ(SupportChatError(403, QStringLiteral("x")).what(), "Chatwoot 403 x");
  EXPECT_STREQ(SupportChatError(403, {}).what(), "Chatwoot 403");
  EXPECT_STREQ(SupportChatError(0, QStringLiteral("no auth token")).what(),
               "Chatwoot 0 no auth token");
}

// Wraps a payload between a dummy first and last part. JWT parts use the URL-safe base64 alphabet
// without padding, hence both options.
QString tokenWith(const QByteArray& payload) {
  return QStringLiteral("h.") +
         QString::fromLatin1(
             payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
         QStringLiteral(".s");
}

// The expiry may be a number or a decimal text. There is none when "exp" is absent, the payload is
// not an object, the middle part does not decode, or the token has two or four parts instead of
// three.
TEST(JwtExpiryTest, ReadsExpOfThreePartTokens) {
  EXPECT_EQ(jwtExpiry(tokenWith(R"({"exp":1900000000})")), 1'900'000'000);
  EXPECT_EQ(jwtExpiry(tokenWith(R"({"exp":"1900000001"})")), 1'900'000'001);
  EXPECT_FALSE(jwtExpiry(tokenWith(R"({"iat":1})")));
  EXPECT_FALSE(jwtExpiry(tokenWith("[1]")));
  EXPECT_FALSE(jwtExpiry(QStringLiteral("a.b")));
  EXPECT_FALSE(jwtExpiry(QStringLiteral("a.%%%.c")));
  EXPECT_FALSE(jwtExpiry(tokenWith(R"({"exp":1})") + QStringLiteral(".d")));
}

TEST(ChatAddressesTest, AllowedBasesAndCable) {
  struct Case {
    const char* base;
    bool allowed;
  };
  const Case cases[] = {
      {"https://chat.example", true},
      {"http://chat.example", false},
      {"http://127.0.0.1:3000", true},
      {"http://[::1]:3000", true},
      {"http://localhost:1", true},
      {"ftp://chat.example", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isAllowedChatBase(QString::fromLatin1(c.base)), c.allowed) << c.base;

  EXPECT_EQ(cableUrlFor(QStringLiteral("https://h")).toString(), "wss://h/cable");
  // The scheme follows the base, http to ws, and the port stays, but the path /x is replaced by
  // /cable.
  EXPECT_EQ(cableUrlFor(QStringLiteral("http://h:3000/x")).toString(), "ws://h:3000/cable");
}

TEST(ChatAddressesTest, WidgetPage) {
  const QUrl page = widgetPageUrl(QStringLiteral("https://c.test"), QStringLiteral("w"),
                                  QStringLiteral("tok"), QStringLiteral("en"));
  EXPECT_EQ(page.toString(), "https://c.test/widget?website_token=w&cw_conversation=tok&locale=en");
  // Leaving out the conversation token and locale must drop their parameters altogether, not leave
  // them empty.
  EXPECT_EQ(widgetPageUrl(QStringLiteral("https://c.test"), QStringLiteral("w")).toString(),
            "https://c.test/widget?website_token=w");
}

TEST(MultipartFormTest, PartsInOrderAndContentTypes) {
  // A fixed boundary makes the body predictable, so it can be compared byte for byte. The expected
  // text also pins that an empty field keeps its part and that a quote in a file name becomes %22.
  MultipartForm form("B");
  form.addField("message[referer_url]", "");
  form.addField("message[echo_id]", "e1");
  form.addFile("message[attachments][]", QStringLiteral("a\"b.png"), "image/png", "PNG");
  EXPECT_EQ(form.contentType(), "multipart/form-data; boundary=B");
  EXPECT_EQ(form.body(),
            "--B\r\nContent-Disposition: form-data; name=\"message[referer_url]\"\r\n\r\n\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"message[echo_id]\"\r\n\r\ne1\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"message[attachments][]\"; "
            "filename=\"a%22b.png\"\r\nContent-Type: image/png\r\n\r\nPNG\r\n--B--\r\n");

  struct Case {
    const char* mime;
    const char* file;
    const char* type;
  };
  // A complete type/subtype wins even over a conflicting extension, as in the first case. With
  // either half absent the file's extension decides, and without an extension the type is
  // application/octet-stream.
  const Case cases[] = {
      {"image/png", "x.jpg", "image/png"},
      {"png", "x.jpg", "image/jpeg"},
      {"/png", "x.webp", "image/webp"},
      {"", "noext", "application/octet-stream"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(attachmentContentType(QString::fromLatin1(c.mime), QString::fromLatin1(c.file)),
              QByteArray(c.type))
        << c.mime << " " << c.file;
}

TEST(ChatIdentityTest, GuestAndSignedInUser) {
  panel::PanelState guest;
  guest.status = records::AuthStatus::loggedOut;
  const ChatIdentity none = chatIdentity(guest, QStringLiteral("1.2.3"), true);
  EXPECT_EQ(none.identifier, "");
  // Compares the dumped text, so the order of the keys is part of what is expected, here and for
  // the signed-in user.
  EXPECT_EQ(none.customAttributes.dump(), R"({"app_version":"1.2.3","platform":"windows"})");

  panel::PanelState user;
  user.status = records::AuthStatus::loggedIn;
  user.user = panel::PanelUser{};
  user.user->email = QStringLiteral("ann@x.test");
  user.user->balance = 1.5;
  user.subscription = panel::UserSubscription{};
  user.subscription->planName = QStringLiteral("Pro");
  // An empty version must leave out "app_version". The expected name is the email's part before
  // the @, and the balance 1.5 is written with two decimals.
  const ChatIdentity signedIn = chatIdentity(user, QString(), false);
  EXPECT_EQ(signedIn.name, "ann");
  EXPECT_EQ(signedIn.customAttributes.dump(),
            R"({"plan":"Pro","expires":"长期有效","balance":"1.50","platform":"windows"})");
  EXPECT_EQ(nlohmann::json::parse(signedIn.fingerprint())["e"], "ann@x.test");

  // With nothing before the @, or no @ at all, the whole text is returned, so the result is not
  // empty.
  EXPECT_EQ(emailLocalPart(QStringLiteral("@x")), "@x");
  EXPECT_EQ(emailLocalPart(QStringLiteral("plain")), "plain");
}

}  // namespace
}  // namespace nerovik::support
