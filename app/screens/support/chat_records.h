#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace nerovik::support {

// The chat service's records as the widget API sends them, and the cache form the app keeps.
// Server answers and the cache are read by the same lenient readers.

enum class SupportSendState { sending, sent, failed };

struct ChatAttachment {
  QString fileType = QStringLiteral("file");
  QString dataUrl;
  QString thumbUrl;
  QString extension;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  // The picture being sent; only on a local message, never written.
  std::optional<QByteArray> localBytes;
  QString localFileName;
  QString localMimeType;

  static ChatAttachment fromJson(const nlohmann::json& json);
  nlohmann::json toJson() const;
};

struct ChatMessage {
  // None: a local message the server has not returned yet.
  std::optional<std::int64_t> id;
  QString echoId;
  QString content;
  // 0 the user's own, 1 an agent's, 2 activity, 3 template.
  int messageType = 0;
  QString contentType = QStringLiteral("text");
  QDateTime createdAt;
  std::optional<std::int64_t> conversationId;
  std::vector<ChatAttachment> attachments;
  QString senderName;
  QString senderAvatarUrl;
  bool isPrivate = false;
  SupportSendState state = SupportSendState::sent;

  // Missing or unreadable "created_at" means `now`.
  static ChatMessage fromJson(const nlohmann::json& json, const QDateTime& now);
  // The cache form: no private flag, no state, no local bytes.
  nlohmann::json toJson() const;
};

struct ChatContact {
  QString authToken;  // never empty
  QString pubsubToken;
  std::optional<std::int64_t> contactId;

  // The contact of a widget config answer; SupportChatError (status 0) when the answer is not
  // an object or holds no token.
  static ChatContact fromConfigAnswer(const nlohmann::json& body);

  // The stored form; none unless a JSON object with a non-empty "auth_token".
  static std::optional<ChatContact> fromStored(const std::string& text);
  std::string toStored() const;
};

struct ChatAgent {
  QString name;
  QString avatarUrl;
  QString availabilityStatus;

  static ChatAgent fromJson(const nlohmann::json& json);
};

struct ChatMessagePage {
  std::vector<ChatMessage> messages;
  std::optional<std::int64_t> contactLastSeenAt;

  // The objects of "payload" (when a list) and "meta"."contact_last_seen_at".
  static ChatMessagePage fromJson(const nlohmann::json& body, const QDateTime& now);
};

// The agents of an inbox members answer: the objects of "payload" when it is a list.
std::vector<ChatAgent> agentsFromJson(const nlohmann::json& body);

// A failed widget call: the HTTP status (0 for an answer of the wrong shape) and the service's
// message. what() is "Chatwoot <status>[ <message>]".
class SupportChatError : public std::runtime_error {
 public:
  SupportChatError(int status, const QString& message);
  int status() const { return status_; }
  const QString& message() const { return message_; }

 private:
  int status_;
  QString message_;
};

// The integer rule: an integer stays, another number is truncated, a decimal text is parsed;
// anything else is none.
std::optional<std::int64_t> chatJsonInt(const nlohmann::json* value);
// The text rule: missing or null gives `fallback`; a text as it is; anything else its JSON text.
QString chatJsonText(const nlohmann::json* value, const QString& fallback = {});
// The member `key` of `json` when `json` is an object holding it; else null.
const nlohmann::json* chatMember(const nlohmann::json& json, const char* key);

// The cached messages of a stored text: one message per JSON object of a JSON list.
std::vector<ChatMessage> messagesFromCache(const std::string& text, const QDateTime& now);

}  // namespace nerovik::support
