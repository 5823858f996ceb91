#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QString>
#include <QUrlQuery>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "app/panel/http_exchange.h"
#include "app/screens/support/chat_records.h"

class QNetworkAccessManager;

namespace nerovik::support {

// The chat service's website-widget API under "/api/v1/widget/". Every call but the inbox
// members sends the website token and the locale in the query and, once a contact exists, its
// token as "X-Auth-Token". Statuses outside 200-299 throw SupportChatError.
class SupportChatHttp {
 public:
  SupportChatHttp(QString baseUrl, QString websiteToken, QString locale,
                  QString userAgent = QStringLiteral("Nerovik"));
  ~SupportChatHttp();
  SupportChatHttp(const SupportChatHttp&) = delete;
  SupportChatHttp& operator=(const SupportChatHttp&) = delete;

  const QString& locale() const { return locale_; }
  const std::optional<QString>& authToken() const { return authToken_; }
  void setAuthToken(std::optional<QString> token) { authToken_ = std::move(token); }

  // A new contact without a token; the same contact with fresh tokens with one.
  QCoro::Task<ChatContact> fetchConfig();
  // False when the service answers 401 or 404 (it no longer knows the contact).
  QCoro::Task<bool> checkContact();
  // The contact's new token when the service issued one.
  QCoro::Task<std::optional<QString>> setUser(QString email, QString identifier, QString name);
  QCoro::Task<void> updateCustomAttributes(nlohmann::ordered_json attributes);
  QCoro::Task<void> createConversation(QString content, QString email, QString name);
  QCoro::Task<ChatMessagePage> fetchMessages(std::optional<std::int64_t> before,
                                             std::optional<std::int64_t> after);
  QCoro::Task<ChatMessage> sendTextMessage(QString content, QString echoId);
  QCoro::Task<ChatMessage> sendAttachment(QByteArray bytes, QString fileName, QString mimeType,
                                          QString echoId);
  QCoro::Task<void> updateLastSeen();
  QCoro::Task<void> toggleTyping(bool on);
  QCoro::Task<std::vector<ChatAgent>> fetchAgents();
  // Aborts the requests in flight (their callers see a cancelled request); later calls fail at
  // once.
  void close();

 private:
  struct Answer {
    int status = 0;
    nlohmann::json body;
  };
  enum class Auth { send, omit };

  QUrlQuery defaultQuery() const;
  panel::HttpRequest request(const QByteArray& method, const QString& path, QUrlQuery query,
                             Auth auth) const;
  QCoro::Task<Answer> exchange(panel::HttpRequest request);
  QCoro::Task<nlohmann::json> checked(panel::HttpRequest request);
  QCoro::Task<nlohmann::json> sendJson(QByteArray method, QString path,
                                       nlohmann::ordered_json body);

  QString baseUrl_;
  QString websiteToken_;
  QString locale_;
  QString userAgent_;
  std::optional<QString> authToken_;
  bool closed_ = false;
  std::unique_ptr<QNetworkAccessManager> network_;
};

// "yyyy-MM-dd HH:mm:ss.ffffff" of a local time, as the message bodies carry it.
QString chatTimestamp(const QDateTime& time);

}  // namespace nerovik::support
