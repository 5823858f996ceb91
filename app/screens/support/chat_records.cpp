/*
 * Converts the chat service's JSON answers and the app's stored texts into records, and records
 * back into JSON. Apart from the private flag, fields pass through chatMember, which yields a
 * pointer or null, and then chatJsonInt or chatJsonText, which turn null into none or a fallback.
 * An absent or oddly typed field therefore costs only that field, not the record around it. The
 * auth token is the exception: without one, fromStored returns none and fromConfigAnswer throws
 * SupportChatError.
 */
#include "app/screens/support/chat_records.h"

#include <cmath>
#include <limits>

namespace nerovik::support {

// The result points into `json`, so it is valid only while that value lives and is not modified.
const nlohmann::json* chatMember(const nlohmann::json& json, const char* key) {
  if (!json.is_object()) return nullptr;
  const auto found = json.find(key);
  return found == json.end() ? nullptr : &*found;
}

std::optional<std::int64_t> chatJsonInt(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_integer()) {
    // The parser stores non-negative integers as unsigned, so 9223372036854775808, one past the
    // signed maximum, can arrive here. It becomes none, because a plain cast would make it
    // negative.
    if (value->is_number_unsigned()) {
      const auto unsignedValue = value->get<std::uint64_t>();
      if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
      return static_cast<std::int64_t>(unsignedValue);
    }
    return value->get<std::int64_t>();
  }
  if (value->is_number_float()) {
    const double number = std::trunc(value->get<double>());
    // Out of range (or not a number) cannot be truncated into an integer.
    if (!(number >= -9.2e18 && number <= 9.2e18)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value->is_string()) {
    bool ok = false;
    // Only whole decimal numbers parse: "40" gives 40, while the text "12.7" leaves `ok` false and
    // ends as none, although the JSON number 12.7 gives 12.
    const qlonglong parsed = QString::fromStdString(value->get<std::string>()).toLongLong(&ok);
    if (ok) return parsed;
  }
  return std::nullopt;
}

QString chatJsonText(const nlohmann::json* value, const QString& fallback) {
  // An empty text counts as a value: "" stays empty and does not take the fallback.
  if (value == nullptr || value->is_null()) return fallback;
  if (value->is_string()) return QString::fromStdString(value->get<std::string>());
  // The compact dump turns 7 into "7" and true into "true". The replace handler is needed because
  // the default one throws on invalid UTF-8.
  return QString::fromStdString(
      value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

ChatAttachment ChatAttachment::fromJson(const nlohmann::json& json) {
  ChatAttachment attachment;
  attachment.fileType = chatJsonText(chatMember(json, "file_type"), QStringLiteral("file"));
  attachment.dataUrl = chatJsonText(chatMember(json, "data_url"));
  attachment.thumbUrl = chatJsonText(chatMember(json, "thumb_url"));
  attachment.extension = chatJsonText(chatMember(json, "extension"));
  attachment.width = chatJsonInt(chatMember(json, "width"));
  attachment.height = chatJsonInt(chatMember(json, "height"));
  return attachment;
}

nlohmann::json ChatAttachment::toJson() const {
  nlohmann::json json = {{"file_type", fileType.toStdString()},
                         {"data_url", dataUrl.toStdString()},
                         {"thumb_url", thumbUrl.toStdString()},
                         {"extension", extension.toStdString()}};
  if (width) json["width"] = *width;
  if (height) json["height"] = *height;
  return json;
}

ChatMessage ChatMessage::fromJson(const nlohmann::json& json, const QDateTime& now) {
  ChatMessage message;
  message.id = chatJsonInt(chatMember(json, "id"));
  message.echoId = chatJsonText(chatMember(json, "echo_id"));
  message.content = chatJsonText(chatMember(json, "content"));
  message.messageType = static_cast<int>(chatJsonInt(chatMember(json, "message_type")).value_or(0));
  message.contentType = chatJsonText(chatMember(json, "content_type"), QStringLiteral("text"));
  const auto created = chatJsonInt(chatMember(json, "created_at"));
  message.createdAt = created ? QDateTime::fromSecsSinceEpoch(*created) : now;
  message.conversationId = chatJsonInt(chatMember(json, "conversation_id"));
  if (const auto* list = chatMember(json, "attachments"); list != nullptr && list->is_array()) {
    for (const auto& element : *list)
      if (element.is_object()) message.attachments.push_back(ChatAttachment::fromJson(element));
  }
  // Both arms of the conditional below are const lvalues, so the reference binds without a copy,
  // and the sender lookups need no separate case for a sender that is absent or not an object.
  static const nlohmann::json emptySender = nlohmann::json::object();
  const auto* senderValue = chatMember(json, "sender");
  const nlohmann::json& sender =
      senderValue != nullptr && senderValue->is_object() ? *senderValue : emptySender;
  message.senderName = chatJsonText(chatMember(sender, "available_name"));
  // Tests the member, not the resulting text: an empty "available_name" is kept, and only an
  // absent or null one gives way to "name". toJson writes just "name", so cached messages take
  // this path.
  if (chatMember(sender, "available_name") == nullptr ||
      chatMember(sender, "available_name")->is_null())
    message.senderName = chatJsonText(chatMember(sender, "name"));
  const auto* avatar = chatMember(sender, "avatar_url");
  message.senderAvatarUrl = avatar != nullptr && !avatar->is_null()
                                ? chatJsonText(avatar)
                                : chatJsonText(chatMember(sender, "thumbnail"));
  const auto* privateFlag = chatMember(json, "private");
  message.isPrivate =
      privateFlag != nullptr && privateFlag->is_boolean() && privateFlag->get<bool>();
  // The state is not part of the JSON, so a message cached while sending or failed also reads back
  // as sent.
  message.state = SupportSendState::sent;
  return message;
}

nlohmann::json ChatMessage::toJson() const {
  nlohmann::json json;
  // The key is written even without an id; chatJsonInt reads the null back as none.
  json["id"] = id ? nlohmann::json(*id) : nlohmann::json();
  if (!echoId.isEmpty()) json["echo_id"] = echoId.toStdString();
  json["content"] = content.toStdString();
  json["message_type"] = messageType;
  json["content_type"] = contentType.toStdString();
  json["created_at"] = createdAt.toSecsSinceEpoch();
  if (conversationId) json["conversation_id"] = *conversationId;
  if (!attachments.empty()) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& attachment : attachments)
      list.push_back(attachment.toJson());
    json["attachments"] = std::move(list);
  }
  json["sender"] = {{"name", senderName.toStdString()},
                    {"avatar_url", senderAvatarUrl.toStdString()}};
  return json;
}

std::optional<ChatContact> ChatContact::fromStored(const std::string& text) {
  // With exceptions off, broken text parses to a discarded value. That is not an object, so it
  // takes the same exit as a list or a number.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  ChatContact contact;
  contact.authToken = chatJsonText(chatMember(json, "auth_token"));
  if (contact.authToken.isEmpty()) return std::nullopt;
  contact.pubsubToken = chatJsonText(chatMember(json, "pubsub_token"));
  contact.contactId = chatJsonInt(chatMember(json, "contact_id"));
  return contact;
}

std::string ChatContact::toStored() const {
  nlohmann::json json = {{"auth_token", authToken.toStdString()},
                         {"pubsub_token", pubsubToken.toStdString()}};
  if (contactId) json["contact_id"] = *contactId;
  return json.dump();
}

ChatAgent ChatAgent::fromJson(const nlohmann::json& json) {
  // The braces fill the members in their declared order; all three are QString, so reordering the
  // struct would mix them up without a compile error.
  return ChatAgent{chatJsonText(chatMember(json, "name")),
                   chatJsonText(chatMember(json, "avatar_url")),
                   chatJsonText(chatMember(json, "availability_status"))};
}

namespace {
// A free function, because the text must be ready before the std::runtime_error base is
// constructed.
std::string chatErrorText(int status, const QString& message) {
  std::string text = "Chatwoot " + std::to_string(status);
  if (!message.isEmpty()) text += " " + message.toStdString();
  return text;
}
}  // namespace

SupportChatError::SupportChatError(int status, const QString& message)
    : std::runtime_error(chatErrorText(status, message)), status_(status), message_(message) {}

ChatContact ChatContact::fromConfigAnswer(const nlohmann::json& body) {
  if (!body.is_object()) throw SupportChatError(0, QStringLiteral("bad config response"));
  ChatContact contact;
  // A config that is a plain text such as "t" has no members, so the token stays empty and the
  // check below throws. The contact part is optional and may leave the other two fields unset.
  if (const auto* channel = chatMember(body, "website_channel_config"))
    contact.authToken = chatJsonText(chatMember(*channel, "auth_token"));
  if (contact.authToken.isEmpty()) throw SupportChatError(0, QStringLiteral("no auth token"));
  if (const auto* person = chatMember(body, "contact")) {
    contact.pubsubToken = chatJsonText(chatMember(*person, "pubsub_token"));
    contact.contactId = chatJsonInt(chatMember(*person, "id"));
  }
  return contact;
}

ChatMessagePage ChatMessagePage::fromJson(const nlohmann::json& body, const QDateTime& now) {
  ChatMessagePage page;
  if (const auto* payload = chatMember(body, "payload"); payload != nullptr && payload->is_array())
    for (const auto& element : *payload)
      if (element.is_object()) page.messages.push_back(ChatMessage::fromJson(element, now));
  if (const auto* meta = chatMember(body, "meta"))
    page.contactLastSeenAt = chatJsonInt(chatMember(*meta, "contact_last_seen_at"));
  return page;
}

std::vector<ChatAgent> agentsFromJson(const nlohmann::json& body) {
  std::vector<ChatAgent> agents;
  if (const auto* payload = chatMember(body, "payload"); payload != nullptr && payload->is_array())
    for (const auto& element : *payload)
      if (element.is_object()) agents.push_back(ChatAgent::fromJson(element));
  return agents;
}

std::vector<ChatMessage> messagesFromCache(const std::string& text, const QDateTime& now) {
  std::vector<ChatMessage> messages;
  const auto json = nlohmann::json::parse(text, nullptr, false);
  // Unparsable text arrives here as a discarded value and gives an empty list, so callers cannot
  // tell it from an empty cache.
  if (!json.is_array()) return messages;
  for (const auto& element : json)
    if (element.is_object()) messages.push_back(ChatMessage::fromJson(element, now));
  return messages;
}

}  // namespace nerovik::support
