// The support chat controller against the fake chat service: contacts, sending, the 403 path of
// a contact without conversation, the cache, dropping and renewing contacts, polls and typing.
// Timers run on a manual clock; the network is real loopback.
#include "app/screens/support/support_chat_controller.h"

#include <gtest/gtest.h>

#include "app/runtime/manual_clock.h"
#include "app/screens/support/chat_composer.h"
#include "app/screens/support/chat_test_support.h"
#include "app/screens/support/support_browser.h"
#include "app/screens/support/support_cable_socket.h"
#include "app/screens/support/support_chat_provider.h"
#include "platform/urlopener/fake_url_opener.h"

namespace nerovik::support {
namespace {

using testing::ChatHome;
using testing::chatSetup;
using testing::FakeChat;
using testing::runUntil;

// The size is compared as well as the ids, because all_of over an empty list is true and a wait
// could end before any message was listed. A message can be in the sent state and still have no
// id, so this waits for the service's own copy.
bool allDelivered(const SupportChatController& controller, size_t count) {
  const auto& messages = controller.messages();
  return messages.size() == count &&
         std::all_of(messages.begin(), messages.end(), [](const auto& m) { return m.id; });
}

// Builds a token of three dotted parts, the middle one base64url without padding, as in a JWT.
// Only that part carries data: for 1700000000 it encodes {"exp":1700000000}. The "h" and "s"
// around it are fixed text, so the token suits code that reads the expiry without checking a
// signature.
QString tokenExpiringAt(std::int64_t seconds) {
  const QByteArray payload = "{\"exp\":" + QByteArray::number(seconds) + "}";
  return QStringLiteral("h.") +
         QString::fromLatin1(
             payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
         QStringLiteral(".s");
}

// Controllers opened within one test share the same service, stores and clock, which is how a test
// plays out a restart or a change of account.
class SupportChatControllerE2e : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes googletest skip the test body, so nothing runs against a
  // service that did not come up.
  void SetUp() override { ASSERT_TRUE(chat.Ready()); }
  // What the owner of a controller does when it lets it go: requests still running keep it
  // alive, disposed, until they end.
  void TearDown() override {
    // Tests that dispose a controller themselves leave it in this list, so dispose() has to bear a
    // second call.
    for (const auto& controller : opened)
      controller->dispose();
    // Gives the coroutines that dispose() cut short a chance to end while the service, stores and
    // clock still exist.
    runtime::settleEventLoop();
  }

  // The stored state is read inside create(), so a test has to fill the stores and script the
  // service before it calls this.
  std::shared_ptr<SupportChatController> open(const QString& userKey = {}, bool english = true) {
    auto controller = SupportChatController::create(chatSetup(chat.BaseUrl(), userKey, english),
                                                    home.storageFor(userKey));
    // A refused setup gives null, which must not get into the list that TearDown dereferences.
    if (controller) opened.push_back(controller);
    return controller;
  }
  // Takes the raw JSON text, so a test can store a partial contact, for example one without a
  // pubsub_token.
  void storeContact(const QString& userKey, const std::string& stored) {
    home.credentials.write(stored, home.key(userKey, "session"));
  }

  // Members are destroyed in reverse order: the controllers in the last member go before the
  // service, the stores and the clock they work on, and the Qt application outlives them all.
  testing::QtApp qt;
  runtime::ManualClock clock;
  ChatHome home;
  FakeChat chat;
  std::vector<std::shared_ptr<SupportChatController>> opened;
};

TEST_F(SupportChatControllerE2e, NoControllerForAClearTextBase) {
  EXPECT_EQ(SupportChatController::create(chatSetup(QStringLiteral("http://chat.example")),
                                          home.storageFor({})),
            nullptr);
  // The base is now the one the other tests open controllers with, which leaves the empty token as
  // the only ground for the refusal.
  auto setup = chatSetup(chat.BaseUrl());
  setup.websiteToken.clear();
  EXPECT_EQ(SupportChatController::create(setup, home.storageFor({})), nullptr);
}

TEST_F(SupportChatControllerE2e, GuestFirstSendsShareOneContactAndSendNoUser) {
  auto controller = open();
  ASSERT_TRUE(controller->loaded());
  // Neither task is awaited, and the event loop does not run between the two calls, so the second
  // send starts before a contact can have been answered. The single config request expected below
  // shows that both waited for the same creation.
  controller->sendText(QStringLiteral("  one "));
  controller->sendText(QStringLiteral("two"));
  ASSERT_TRUE(runUntil([&] { return allDelivered(*controller, 2); }));
  ASSERT_TRUE(
      runUntil([&] { return !chat.RequestsTo("PATCH", "/api/v1/widget/contact").empty(); }));

  EXPECT_EQ(chat.RequestsTo("POST", "/api/v1/widget/config").size(), 1u);
  EXPECT_TRUE(chat.RequestsTo("PATCH", "/api/v1/widget/contact/set_user").empty());
  const auto attributes =
      chat.RequestsTo("PATCH", "/api/v1/widget/contact")[0]["json"]["custom_attributes"];
  // The whole object is compared, so an additional attribute would fail here too.
  EXPECT_EQ(attributes,
            nlohmann::json::parse(R"({"app_version": "1.4.0", "platform": "windows"})"));
  const auto sends = chat.RequestsTo("POST", "/api/v1/widget/messages");
  ASSERT_EQ(sends.size(), 2u);
  for (const auto& send : sends) {
    EXPECT_EQ(send["query"]["website_token"], testing::kWebsiteToken.toStdString());
    EXPECT_EQ(send["query"]["locale"], "en");
    EXPECT_EQ(send["headers"]["X-Auth-Token"], controller->contact()->authToken.toStdString());
  }
  EXPECT_EQ(home.credentials.read(home.key({}, "session")), controller->contact()->toStored());
  // The two sends overlap and their order is not part of the contract, so either place is
  // accepted. The text has lost the blanks it was typed with.
  EXPECT_TRUE(controller->messages()[0].content == "one" ||
              controller->messages()[1].content == "one");
}

TEST_F(SupportChatControllerE2e, SignInTakesOverTheGuestConversation) {
  auto guest = open();
  guest->sendText(QStringLiteral("hello"));
  ASSERT_TRUE(runUntil([&] { return allDelivered(*guest, 1); }));
  // Copied, because the guest pointer is already null when the values are compared.
  const ChatContact guestContact = *guest->contact();
  clock.advance(runtime::Millis(1000));  // the cache and the seen mark are written
  ASSERT_TRUE(home.blobs.read(home.key({}, "cache")));
  guest->dispose();
  guest.reset();

  const QString user = QStringLiteral("ann@x.test");
  auto signedIn = open(user);
  // There is no wait here: the takeover is part of the load in create(), so the contact and the
  // cached messages have to be there as soon as open() returns.
  ASSERT_TRUE(signedIn->contact());
  EXPECT_EQ(signedIn->contact()->authToken, guestContact.authToken);
  ASSERT_EQ(signedIn->messages().size(), 1u);
  EXPECT_EQ(signedIn->messages()[0].content, "hello");
  EXPECT_EQ(home.credentials.read(home.key(user, "session")), guestContact.toStored());
  // The conversation is moved, not copied. If the guest's entries stayed, the next guest on this
  // installation would open the signed-in user's conversation.
  EXPECT_FALSE(home.credentials.read(home.key({}, "session")));
  EXPECT_FALSE(home.blobs.read(home.key({}, "cache")));
  EXPECT_FALSE(home.preferences.instance()->contains(home.key({}, "seen")));
  EXPECT_FALSE(home.preferences.instance()->contains(home.key({}, "profile")));
  // The signed-in user is made known to the service.
  ASSERT_TRUE(runUntil(
      [&] { return !chat.RequestsTo("PATCH", "/api/v1/widget/contact/set_user").empty(); }));
  EXPECT_EQ(chat.RequestsTo("PATCH", "/api/v1/widget/contact/set_user")[0]["json"],
            nlohmann::json::parse(R"({"identifier": "ann@x.test", "email": "ann@x.test",
                                      "name": "ann"})"));
}

TEST_F(SupportChatControllerE2e, TextIntoAContactWithoutConversationOpensOne) {
  chat.SetState(R"({"conversation": false})");
  auto controller = open();
  bool sawSentWithoutId = false;
  // Being sent without an id is a passing state that may be over when the wait below looks again,
  // so it is caught in the signal handler.
  QObject::connect(controller.get(), &SupportChatController::changed, [&] {
    for (const auto& message : controller->messages())
      if (!message.id && message.state == SupportSendState::sent) sawSentWithoutId = true;
  });
  controller->sendText(QStringLiteral("help me"));
  ASSERT_TRUE(runUntil([&] { return allDelivered(*controller, 1); }));
  EXPECT_TRUE(sawSentWithoutId);
  EXPECT_EQ(controller->messages()[0].content, "help me");
  const auto opened = chat.RequestsTo("POST", "/api/v1/widget/conversations");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["json"]["message"]["content"], "help me");
  EXPECT_EQ(opened[0]["json"]["message"]["referer_url"], "");
  // An empty object is expected, not null: createConversation() starts from an object and adds
  // only a name or e-mail that is not empty.
  EXPECT_EQ(opened[0]["json"]["contact"], nlohmann::json::object());  // a guest
}

TEST_F(SupportChatControllerE2e, PictureIntoAContactWithoutConversationOpensItThenUploads) {
  chat.SetState(R"({"conversation": false})");
  auto controller = open();
  controller->sendImage(QByteArray("PNG-BYTES"), QStringLiteral("shot.png"),
                        QStringLiteral("image/png"));
  // The conversation's opening text may arrive too (by a refresh), as a message of its own.
  ASSERT_TRUE(runUntil([&] {
    const auto& messages = controller->messages();
    return std::any_of(messages.begin(), messages.end(),
                       [](const auto& m) { return m.id && m.attachments.size() == 1; }) &&
           std::all_of(messages.begin(), messages.end(), [](const auto& m) { return m.id; });
  }));

  // The log of all requests is used here because the order between two different paths matters,
  // which the lists per path cannot show.
  const auto requests = chat.Requests();
  int opened = -1;
  int lastUpload = -1;
  // Keeps the last upload, since a first try, refused for want of a conversation, may come before
  // the opening in the log. The "parts" member tells a multipart upload from a JSON text sent to
  // the same path.
  for (int i = 0; i < static_cast<int>(requests.size()); ++i) {
    if (requests[i]["path"] == "/api/v1/widget/conversations") opened = i;
    if (requests[i]["path"] == "/api/v1/widget/messages" && requests[i].contains("parts"))
      lastUpload = i;
  }
  ASSERT_GE(opened, 0);
  EXPECT_EQ(requests[opened]["json"]["message"]["content"], "[Picture]");
  EXPECT_GT(lastUpload, opened);
  const auto parts = requests[lastUpload]["parts"];
  // The order follows sendAttachment(): three text fields, then the file, which is why the other
  // tests look for the picture at index 3.
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0]["name"], "message[referer_url]");
  EXPECT_EQ(parts[1]["name"], "message[timestamp]");
  EXPECT_EQ(parts[2]["name"], "message[echo_id]");
  EXPECT_EQ(parts[3]["name"], "message[attachments][]");
  EXPECT_EQ(parts[3]["filename"], "shot.png");
  EXPECT_EQ(parts[3]["content_type"], "image/png");
  // "PNG-BYTES" has nine characters, and the terminating zero is not part of the QByteArray.
  EXPECT_EQ(parts[3]["size"], 9);
}

TEST_F(SupportChatControllerE2e, LargestPictureArrivesWhole) {
  // 10 × 1024 × 1024 bytes.
  constexpr int kLimit = 10'485'760;
  auto controller = open();
  controller->sendImage(QByteArray(kLimit, 'p'), QStringLiteral("big.webp"),
                        QStringLiteral("image/webp"));
  // The wait is longer than the default because the whole picture really passes through the
  // loopback connection.
  ASSERT_TRUE(runUntil([&] { return allDelivered(*controller, 1); }, 30'000));
  const auto uploads = chat.RequestsTo("POST", "/api/v1/widget/messages");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["parts"][3]["size"], kLimit);
  EXPECT_EQ(uploads[0]["parts"][3]["content_type"], "image/webp");
}

TEST_F(SupportChatControllerE2e, CacheKeepsTheLast200ServerMessages) {
  nlohmann::json list = nlohmann::json::array();
  // Ids run from 2001 to 2250 and creation times rise with them, so the order by time and the
  // order by id agree.
  for (int i = 1; i <= 250; ++i)
    list.push_back({{"id", 2000 + i},
                    {"content", "m" + std::to_string(i)},
                    {"message_type", 1},
                    {"created_at", 1'600'000'000 + i}});
  chat.AddMessages(list);
  storeContact({}, R"({"auth_token": "a.b.c"})");
  // One failing answer for POST only: the initial fetch by GET still succeeds, while the send ends
  // as a failed local message.
  chat.Script("/api/v1/widget/messages", R"([{"status": 500, "body": {"error": "down"}}])", "POST");
  auto controller = open();
  ASSERT_TRUE(runUntil([&] { return controller->messages().size() == 250; }));
  EXPECT_TRUE(controller->hasMore());
  controller->sendText(QStringLiteral("not sent"));
  ASSERT_TRUE(runUntil([&] {
    return controller->messages().size() == 251 &&
           controller->messages().back().state == SupportSendState::failed;
  }));
  // The cache is written by a timer on the manual clock, so nothing is stored until the time is
  // moved on.
  clock.advance(runtime::Millis(600));

  const auto cached = nlohmann::json::parse(*home.blobs.read(home.key({}, "cache")));
  // 251 messages are listed. The failed one has no server id and is left out, and of the other 250
  // the newest 200 stay: 2250 - 200 + 1 = 2051 is the first id kept.
  ASSERT_EQ(cached.size(), 200u);
  EXPECT_EQ(cached.front()["id"], 2051);
  EXPECT_EQ(cached.back()["id"], 2250);
  for (const auto& message : cached)
    EXPECT_FALSE(message["id"].is_null());
}

TEST_F(SupportChatControllerE2e, ForgottenContactIsDroppedAndMessagesStay) {
  home.blobs.write(
      home.key({}, "cache"),
      R"([{"id": 7, "content": "kept", "message_type": 1, "created_at": 1600000000}])");
  storeContact({}, R"({"auth_token": "a.b.c", "pubsub_token": "p"})");
  home.preferences.instance()->setString(home.key({}, "profile"), "{}");
  chat.Script("/api/v1/widget/messages", R"([{"status": 401, "body": {"error": "gone"}}])", "GET");
  // The identifying call of the opening answers only after the drop: its end must not mark the
  // forgotten contact as identified again.
  chat.Script("/api/v1/widget/contact", R"([{"status": 200, "body": {}, "delay": 0.5}])", "PATCH");
  auto controller = open();
  // The stored contact has a pubsub_token, so the socket exists as soon as the controller is
  // opened. That makes its absence after the drop meaningful.
  ASSERT_NE(controller->cableSocket(), nullptr);
  ASSERT_TRUE(runUntil([&] { return !controller->contact(); }));
  ASSERT_TRUE(
      runUntil([&] { return !chat.RequestsTo("PATCH", "/api/v1/widget/contact").empty(); }));
  // The condition never holds, so this simply runs the loop for a full second. That is longer than
  // the half second by which the identifying answer is delayed, so its late end lies behind the
  // checks that follow.
  runUntil([] { return false; }, 1'000);
  EXPECT_EQ(controller->cableSocket(), nullptr);
  EXPECT_TRUE(controller->hasConnectionTrouble());
  ASSERT_EQ(controller->messages().size(), 1u);
  EXPECT_EQ(controller->messages()[0].content, "kept");
  EXPECT_FALSE(home.credentials.read(home.key({}, "session")));
  EXPECT_FALSE(home.preferences.instance()->contains(home.key({}, "profile")));
  // A fetch the drop cut short may still reach the server; count once things are quiet.
  runtime::settleEventLoop();
  const size_t fetches = chat.RequestsTo("GET", "/api/v1/widget/messages").size();
  // Ten minutes is twice the longest polling interval, 300 seconds, so a poll timer that survived
  // the drop would have fired and raised the count.
  clock.advance(runtime::Millis(600'000));
  runtime::settleEventLoop();
  EXPECT_EQ(chat.RequestsTo("GET", "/api/v1/widget/messages").size(), fetches);
}

TEST_F(SupportChatControllerE2e, StoredTokensNearExpiryAreRenewedAndExpiredOnesDropped) {
  const std::int64_t now = clock.now().toSecsSinceEpoch();
  // Ten days ahead: the token is still valid but close enough to its end to be renewed on opening.
  const QString soon = tokenExpiringAt(now + 10 * 86'400);
  storeContact({}, nlohmann::json{{"auth_token", soon.toStdString()}}.dump());
  auto renewed = open();
  ASSERT_TRUE(
      runUntil([&] { return renewed->contact() && renewed->contact()->authToken != soon; }));
  const auto configs = chat.RequestsTo("POST", "/api/v1/widget/config");
  ASSERT_EQ(configs.size(), 1u);
  // The old token goes along with the config request, which makes it a renewal of the same contact
  // and not the creation of a new one.
  EXPECT_EQ(configs[0]["headers"]["X-Auth-Token"], soon.toStdString());
  EXPECT_EQ(home.credentials.read(home.key({}, "session")), renewed->contact()->toStored());
  // Stopped here so that the first controller adds no requests to the count taken at the end.
  renewed->dispose();

  const QString user = QStringLiteral("bo@x.test");
  storeContact(user,
               nlohmann::json{{"auth_token", tokenExpiringAt(now - 86'400).toStdString()}}.dump());
  home.preferences.instance()->setString(home.key(user, "profile"), "{}");
  auto expired = open(user);
  // Checked without a wait, because an expired token is already dropped while the stored state is
  // loaded.
  EXPECT_FALSE(expired->contact());
  EXPECT_EQ(expired->cableSocket(), nullptr);
  EXPECT_FALSE(home.credentials.read(home.key(user, "session")));
  EXPECT_FALSE(home.preferences.instance()->contains(home.key(user, "profile")));
  runtime::settleEventLoop();
  // Still the one request of the first half: an expired token is not renewed, and opening alone
  // does not create a new contact.
  EXPECT_EQ(chat.RequestsTo("POST", "/api/v1/widget/config").size(), 1u);
}

TEST_F(SupportChatControllerE2e, PollsFollowSocketAndPanel) {
  // The service stays silent on a subscription, so the test itself decides when the socket counts
  // as subscribed.
  chat.SetState(R"({"on_subscribe": "none"})");
  storeContact({}, R"({"auth_token": "a.b.c", "pubsub_token": "p"})");
  auto controller = open();
  struct Step {
    const char* what;
    std::function<void()> act;
    int seconds;
  };
  // The steps build on each other: the third keeps the panel visible from the second, and the
  // fourth keeps the subscription from the third. Reordering them changes what each interval
  // stands for.
  const Step steps[] = {
      {"hidden, not subscribed", [] {}, 60},
      {"visible, not subscribed", [&] { controller->onOnlineChanged(true); }, 5},
      {"visible, subscribed",
       [&] {
         // The confirmation is sent only after the client's subscribe command has arrived, as a
         // real service would answer it.
         runUntil([&] { return !chat.Cable()["commands"].empty(); });
         chat.SendFrame(R"({"type": "confirm_subscription"})");
         runUntil([&] { return controller->cableSocket()->subscribed(); });
       },
       30},
      {"hidden, subscribed", [&] { controller->onOnlineChanged(false); }, 300},
  };
  for (const auto& step : steps) {
    step.act();
    // The clock is never advanced in this test, so the change of state itself has to set the
    // timer. It must not wait for the previous interval to run out.
    EXPECT_TRUE(clock.hasTimerDueIn(runtime::Millis(step.seconds * 1000))) << step.what;
  }
}

TEST_F(SupportChatControllerE2e, TypingOnOncePerBurstAndOffAfterThreeSeconds) {
  chat.AddMessages(nlohmann::json::parse(R"([{"id": 1, "content": "hi", "message_type": 1}])"));
  storeContact({}, R"({"auth_token": "a.b.c"})");
  auto controller = open();
  ASSERT_TRUE(runUntil([&] { return controller->messages().size() == 1; }));
  // Keys are pressed at 0, 1000 and 2000 ms. Each one restarts the three seconds, so the typing
  // state should end at 5000 ms and not at 3000 ms.
  for (int key = 0; key < 3; ++key) {
    if (key > 0) clock.advance(runtime::Millis(1000));
    controller->setTyping(true);
  }
  const auto typing = [&] {
    std::vector<std::string> states;
    for (const auto& request :
         chat.RequestsTo("POST", "/api/v1/widget/conversations/toggle_typing"))
      states.push_back(request["json"]["typing_status"]);
    return states;
  };
  ASSERT_TRUE(runUntil([&] { return typing().size() == 1; }));
  // This reaches 4999 ms. Had the delay run from the first key, the "off" would have been sent
  // within this step.
  clock.advance(runtime::Millis(2999));
  runtime::settleEventLoop();
  EXPECT_EQ(typing(), std::vector<std::string>{"on"});
  clock.advance(runtime::Millis(1));
  ASSERT_TRUE(runUntil([&] { return typing().size() == 2; }));
  EXPECT_EQ(typing(), (std::vector<std::string>{"on", "off"}));
}

// The service hears of what was read 800 ms after the last mark, once for a run of marks.
TEST_F(SupportChatControllerE2e, SeenReachesTheServiceOnceAfterTheMarksSettle) {
  // The message gives the service something to have been read, and the wait below makes sure it is
  // listed before the first mark.
  chat.AddMessages(nlohmann::json::parse(
      R"([{"id": 1, "content": "hi", "message_type": 1, "created_at": 1690000000}])"));
  storeContact({}, R"({"auth_token": "a.b.c"})");
  auto controller = open();
  ASSERT_TRUE(runUntil([&] { return controller->messages().size() == 1; }));
  const auto seen = [&] {
    return chat.RequestsTo("POST", "/api/v1/widget/conversations/update_last_seen");
  };
  // Showing the panel is the first mark, at 0 ms, and markSeen() at 500 ms is the second. The
  // report is due at 1300 ms; at 1299 ms a timer left from the first mark, due at 800 ms, would
  // already have given itself away.
  controller->onOnlineChanged(true);
  clock.advance(runtime::Millis(500));
  controller->markSeen();
  clock.advance(runtime::Millis(799));
  runtime::settleEventLoop();
  EXPECT_TRUE(seen().empty());
  clock.advance(runtime::Millis(1));
  ASSERT_TRUE(runUntil([&] { return !seen().empty(); }));
  clock.advance(runtime::Millis(5'000));
  runtime::settleEventLoop();
  const auto sent = seen();
  ASSERT_EQ(sent.size(), 1u);
  // The report was stamped before the clock moved on by five seconds. Adding 5000 ms shifts the
  // whole seconds by exactly 5, whatever the fraction was.
  EXPECT_EQ(sent[0]["json"]["contact_last_seen_at"], clock.now().toSecsSinceEpoch() - 5);
  EXPECT_EQ(controller->unreadCount(), 0);
  controller->onOnlineChanged(false);
  EXPECT_EQ(controller->unreadCount(), 0);  // the reply was seen
}

}  // namespace
}  // namespace nerovik::support

namespace nerovik::support {
namespace {

TEST_F(SupportChatControllerE2e, CableEventsChangeListTypingAndContact) {
  storeContact({}, R"({"auth_token": "a.b.c", "pubsub_token": "old", "contact_id": 3})");
  // Without an automatic confirmation the socket stays unsubscribed, and the events are handed to
  // the controller directly.
  chat.SetState(R"({"on_subscribe": "none"})");
  auto controller = open();
  runtime::settleEventLoop();

  // An agent typing a private note must not show to the user, so this event leaves the indicator
  // off.
  controller->handleCableEvent(QStringLiteral("conversation.typing_on"),
                               nlohmann::json{{"is_private", true}});
  EXPECT_FALSE(controller->agentTyping());
  controller->handleCableEvent(QStringLiteral("conversation.typing_on"), nlohmann::json::object());
  EXPECT_TRUE(controller->agentTyping());

  // List size and typing state carry over from one row to the next, so both columns hold the state
  // after all rows so far. The fourth row reuses id 92: it replaces the reply, and the size stays
  // 1.
  struct Case {
    const char* what;
    const char* data;
    size_t listSize;
    bool typingAfter;
  };
  const Case cases[] = {
      {"private note", R"({"id": 90, "message_type": 1, "private": true})", 0, true},
      {"activity", R"({"id": 91, "message_type": 2})", 0, true},
      {"agent reply", R"({"id": 92, "message_type": 1, "content": "hi"})", 1, false},
      {"same reply updated", R"({"id": 92, "message_type": 1, "content": "hi!"})", 1, false},
  };
  // The indicator is on when the loop starts. The private note and the activity entry neither join
  // the list nor end the typing; the agent's reply does both.
  for (const auto& c : cases) {
    controller->handleCableEvent(QStringLiteral("message.created"), nlohmann::json::parse(c.data));
    EXPECT_EQ(controller->messages().size(), c.listSize) << c.what;
    EXPECT_EQ(controller->agentTyping(), c.typingAfter) << c.what;
  }
  EXPECT_EQ(controller->messages()[0].content, "hi!");
  // The update of the same reply does not count as a second unread message.
  EXPECT_EQ(controller->unreadCount(), 1);
  controller->onOnlineChanged(true);
  EXPECT_EQ(controller->unreadCount(), 0);

  controller->handleCableEvent(QStringLiteral("conversation.typing_on"), nlohmann::json::object());
  // The indicator goes out by itself after 30 seconds, in case the event that ends the typing
  // never arrives. It is still on at 29,999 ms.
  clock.advance(runtime::Millis(29'999));
  EXPECT_TRUE(controller->agentTyping());
  clock.advance(runtime::Millis(1));
  EXPECT_FALSE(controller->agentTyping());

  // The event carries only a new pubsub token, so the contact id 3 has to survive the change, in
  // memory and in the store.
  controller->handleCableEvent(QStringLiteral("contact.merged"),
                               nlohmann::json{{"pubsub_token", "new"}});
  EXPECT_EQ(controller->contact()->pubsubToken, "new");
  EXPECT_EQ(controller->contact()->contactId, 3);
  EXPECT_EQ(home.credentials.read(home.key({}, "session")), controller->contact()->toStored());
  // The new token counts only once the cable subscribes with it, so the test looks for that
  // command at the service. The identifier is itself JSON in a string and is compared as text, key
  // order included.
  ASSERT_TRUE(runUntil([&] {
    const auto cable = chat.Cable();
    for (const auto& command : cable["commands"])
      if (command["identifier"] == R"({"channel":"RoomChannel","pubsub_token":"new"})") return true;
    return false;
  }));
}

}  // namespace
}  // namespace nerovik::support

namespace nerovik::support {
namespace {

TEST_F(SupportChatControllerE2e, TextAndPictureSentTogetherArriveTextFirst) {
  auto controller = open();
  // The text and the picture become two messages. The first request has to be the text, so that
  // the picture does not arrive without its explanation.
  sendComposed(
      controller, QStringLiteral(" see this "),
      PickedImage{QByteArray("GIF89a"), QStringLiteral("a.gif"), QStringLiteral("image/gif")});
  ASSERT_TRUE(runUntil([&] { return allDelivered(*controller, 2); }));
  const auto sends = chat.RequestsTo("POST", "/api/v1/widget/messages");
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0]["json"]["message"]["content"], "see this");
  EXPECT_EQ(sends[1]["parts"][3]["filename"], "a.gif");
  // Blank text without a picture sends nothing, so the count stays at two.
  sendComposed(controller, QStringLiteral("  "), std::nullopt);
  runtime::settleEventLoop();
  EXPECT_EQ(chat.RequestsTo("POST", "/api/v1/widget/messages").size(), 2u);
}

}  // namespace
}  // namespace nerovik::support

namespace nerovik::support {
namespace {

TEST_F(SupportChatControllerE2e, BrowserContinuesTheConversationOrFallsBack) {
  storeContact({}, R"({"auth_token": "a.b.c"})");
  auto controller = open();
  platform::urlopener::FakeUrlOpener opener;
  const shell::BrowserLaunch launch{nullptr, &opener};
  // The blanks around the address have to be trimmed, as the expected URL below shows.
  const shell::SupportChannels withPage{chat.BaseUrl(), testing::kWebsiteToken,
                                        QStringLiteral(" https://help.test/faq ")};
  const shell::SupportChannels chatOnly{chat.BaseUrl(), testing::kWebsiteToken, {}};
  const shell::SupportChannels nothing{};
  // The channels are held by reference, so the three objects above have to outlive the table.
  struct Case {
    const char* what;
    const shell::SupportChannels& channels;
    const SupportChatController* controller;
    std::string url;
  };
  const std::string widget = chat.BaseUrl().toStdString() + "/widget?website_token=site-token";
  // The rows show the order of choice: a contact's conversation wins even where a support page is
  // configured, then comes the support page, then the bare chat widget. With nothing configured no
  // address is opened and the call returns false.
  const Case cases[] = {
      {"contact", withPage, controller.get(), widget + "&cw_conversation=a.b.c&locale=en"},
      {"support page", withPage, nullptr, "https://help.test/faq"},
      {"chat only", chatOnly, nullptr, widget},
      {"nothing", nothing, nullptr, ""},
  };
  for (const auto& c : cases) {
    // The opener gathers addresses over all rows, so it is emptied to compare each row on its own.
    opener.opened.clear();
    EXPECT_EQ(openSupportInBrowser(c.channels, c.controller, launch), !c.url.empty()) << c.what;
    EXPECT_EQ(opener.opened,
              c.url.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.url})
        << c.what;
  }
}

}  // namespace
}  // namespace nerovik::support

namespace nerovik::support {
namespace {

TEST_F(SupportChatControllerE2e, DisposingAbortsRequestsInFlight) {
  storeContact({}, R"({"auth_token": "a.b.c"})");
  // The answer is held back for 30 seconds, ten times the wait at the end, so only an aborted
  // request can let the controller go in time.
  chat.Script("/api/v1/widget/messages", R"([{"delay": 30, "body": {"payload": []}}])", "GET");
  auto controller = open();
  ASSERT_TRUE(runUntil([&] { return !chat.RequestsTo("GET", "/api/v1/widget/messages").empty(); }));
  std::weak_ptr<SupportChatController> held = controller;
  // The fixture's list is a shared owner too. Once it and the local pointer are gone, only the
  // running refresh can still hold the controller.
  opened.clear();
  controller->dispose();
  controller.reset();
  // The refresh ends at once and lets the controller go.
  EXPECT_TRUE(runUntil([&] { return held.expired(); }, 3'000));
}

}  // namespace
}  // namespace nerovik::support

namespace nerovik::support {
namespace {

// A guest who signs in while his message is still on its way keeps it: the signed-in
// conversation, which takes over the guest's, sends it once. Another account never gets what
// the previous one was sending.
TEST_F(SupportChatControllerE2e, SigningInCarriesWhatTheGuestWasSending) {
  // The delayed answer keeps the guest's contact creation open, so the sign-in falls between the
  // request and its result.
  chat.Script("/api/v1/widget/config", R"([{"delay": 1, "body": {
      "website_channel_config": {"auth_token": "g.h.i"}, "contact": {"id": 50}}}])",
              "POST");
  // The storage is chosen by user key at each switch, so the guest, ann and bo each get their own
  // entries.
  SupportChatProvider provider(
      [&](const QString&, const QString& userKey) { return home.storageFor(userKey); },
      chatSetup(chat.BaseUrl()));
  const auto inputs = [&](const char* email) {
    return SupportChatProvider::Inputs{
        chat.BaseUrl(), testing::kWebsiteToken,
        *email ? records::AuthStatus::loggedIn : records::AuthStatus::loggedOut,
        QString::fromUtf8(email)};
  };
  provider.update(inputs(""));
  provider.controller()->sendText(QStringLiteral("my payment failed"));
  // Signing in only after the request has reached the service makes sure the guest's message is
  // really on its way.
  ASSERT_TRUE(runUntil([&] { return !chat.RequestsTo("POST", "/api/v1/widget/config").empty(); }));

  provider.update(inputs("ann@x.test"));
  auto ann = provider.controller();
  ASSERT_TRUE(runUntil([&] { return allDelivered(*ann, 1); }));
  EXPECT_EQ(ann->messages()[0].content, "my payment failed");
  runtime::settleEventLoop();
  const auto sends = chat.RequestsTo("POST", "/api/v1/widget/messages");
  // One send in all: the guest's controller must not deliver the message that its successor has
  // taken over.
  ASSERT_EQ(sends.size(), 1u);
  // This is the token from the guest's config answer, which shows that ann's controller continues
  // the guest's contact.
  EXPECT_EQ(sends[0]["headers"]["X-Auth-Token"], "g.h.i");

  // Holds back the answer to ann's message, so it is still unsent when the account changes.
  chat.Script("/api/v1/widget/messages", R"([{"delay": 2, "body": {}}])", "POST");
  ann->sendText(QStringLiteral("for ann only"));
  ASSERT_TRUE(
      runUntil([&] { return chat.RequestsTo("POST", "/api/v1/widget/messages").size() == 2; }));
  provider.update(inputs("bo@x.test"));
  runtime::settleEventLoop();
  for (const auto& message : provider.controller()->messages())
    EXPECT_NE(message.content, "for ann only");
}

}  // namespace
}  // namespace nerovik::support
