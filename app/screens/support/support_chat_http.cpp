/*
 * Turns the calls of the support chat into HTTP requests to the widget API and the JSON answers
 * into contacts, messages and agents. A call builds its request from the shared base, website
 * token and locale, and exchange() sends it. Apart from checkContact(), the calls go through
 * checked(), where a status outside 2xx becomes a SupportChatError. The contact's token is read
 * when a request is built, so it has to be set before the call. After close() running replies are
 * aborted and new calls throw.
 */
#include "app/screens/support/support_chat_http.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUuid>

#include "app/runtime/clock.h"
#include "app/screens/support/multipart_form.h"

namespace nerovik::support {
namespace {

constexpr runtime::Millis kConnectTimeout{10'000};
constexpr runtime::Millis kReceiveTimeout{20'000};
// An upload may spend up to a minute sending before the answer's own wait begins.
constexpr runtime::Millis kUploadTimeout{60'000 + 20'000};

// Prefers "error" and falls back to "message" when the first is absent or null: {"error": null,
// "message": "busy"} yields the text of "message". A body that is no object, such as the null left
// by unreadable JSON, gives an empty string.
QString errorMessageOf(const nlohmann::json& body) {
  if (!body.is_object()) return {};
  if (const auto* error = chatMember(body, "error"); error != nullptr && !error->is_null())
    return chatJsonText(error);
  return chatJsonText(chatMember(body, "message"));
}

}  // namespace

// Local time without a zone. The three appended zeros stretch milliseconds to six digits:
// 09:05:07.042 ends as "09:05:07.042000".
QString chatTimestamp(const QDateTime& time) {
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
         QStringLiteral("000");
}

SupportChatHttp::SupportChatHttp(QString baseUrl, QString websiteToken, QString locale,
                                 QString userAgent)
    : baseUrl_(std::move(baseUrl)),
      websiteToken_(std::move(websiteToken)),
      locale_(std::move(locale)),
      userAgent_(std::move(userAgent)),
      network_(std::make_unique<QNetworkAccessManager>()) {}

// Defined here, where QNetworkAccessManager is a complete type, as the unique_ptr needs that to
// delete it.
SupportChatHttp::~SupportChatHttp() = default;

void SupportChatHttp::close() {
  // Set before the aborts, since abort() can resume waiting coroutines before it returns. A call
  // they make then throws and cannot start a request that this loop has not seen.
  closed_ = true;
  // The manager owns its replies until they are collected.
  for (QNetworkReply* reply : network_->findChildren<QNetworkReply*>())
    reply->abort();
}

QUrlQuery SupportChatHttp::defaultQuery() const {
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("website_token"), websiteToken_);
  query.addQueryItem(QStringLiteral("locale"), locale_);
  return query;
}

panel::HttpRequest SupportChatHttp::request(const QByteArray& method, const QString& path,
                                            QUrlQuery query, Auth auth) const {
  panel::HttpRequest request;
  request.method = method;
  request.url = QUrl(baseUrl_ + path);
  // Replaces the whole query of the URL, so callers pass all parameters at once.
  request.url.setQuery(query);
  request.headers.emplace_back("Accept", "application/json");
  request.headers.emplace_back("User-Agent", userAgent_.toUtf8());
  // Without a token the header is left out altogether, not sent empty; the first config request,
  // which creates the contact, goes out that way.
  if (auth == Auth::send && authToken_ && !authToken_->isEmpty())
    request.headers.emplace_back("X-Auth-Token", authToken_->toUtf8());
  request.connectTimeout = kConnectTimeout;
  request.receiveTimeout = kReceiveTimeout;
  // The contact's token must not follow a redirect to another place.
  request.maxRedirects = 0;
  return request;
}

// The request is taken by value, so the coroutine owns it while suspended. An error thrown here
// reaches the caller when it awaits the task.
QCoro::Task<SupportChatHttp::Answer> SupportChatHttp::exchange(panel::HttpRequest request) {
  // Status 0 marks an error raised by this class itself, as opposed to one that reports an HTTP
  // status.
  if (closed_) throw SupportChatError(0, QStringLiteral("closed"));
  const panel::HttpResponse response = co_await panel::sendHttp(*network_, std::move(request));
  Answer answer;
  answer.status = response.status;
  // With exceptions turned off, unreadable text gives a discarded value, which becomes null below.
  // An HTML error page therefore still arrives with its status, and the caller can judge by that.
  answer.body = nlohmann::json::parse(response.body.begin(), response.body.end(), nullptr, false);
  if (answer.body.is_discarded()) answer.body = nullptr;
  co_return answer;
}

QCoro::Task<nlohmann::json> SupportChatHttp::checked(panel::HttpRequest request) {
  Answer answer = co_await exchange(std::move(request));
  if (answer.status < 200 || answer.status > 299)
    throw SupportChatError(answer.status, errorMessageOf(answer.body));
  co_return std::move(answer.body);
}

QCoro::Task<nlohmann::json> SupportChatHttp::sendJson(QByteArray method, QString path,
                                                      nlohmann::ordered_json body) {
  panel::HttpRequest built = request(method, path, defaultQuery(), Auth::send);
  built.headers.emplace_back("Content-Type", "application/json");
  built.body = QByteArray::fromStdString(body.dump());
  co_return co_await checked(std::move(built));
}

QCoro::Task<ChatContact> SupportChatHttp::fetchConfig() {
  // The same request serves two ends: without a token the service creates a contact, and with one
  // it renews that contact's token.
  const nlohmann::json body = co_await checked(
      request("POST", QStringLiteral("/api/v1/widget/config"), defaultQuery(), Auth::send));
  co_return ChatContact::fromConfigAnswer(body);
}

QCoro::Task<bool> SupportChatHttp::checkContact() {
  // Uses exchange() and not checked(), because 401 and 404 are answers here: the service no longer
  // knows the contact. A 500 says nothing about the contact and throws, so that an outage is not
  // taken for a forgotten contact.
  const Answer answer = co_await exchange(
      request("GET", QStringLiteral("/api/v1/widget/contact"), defaultQuery(), Auth::send));
  if (answer.status >= 200 && answer.status <= 299) co_return true;
  if (answer.status == 401 || answer.status == 404) co_return false;
  throw SupportChatError(answer.status, QString());
}

QCoro::Task<std::optional<QString>> SupportChatHttp::setUser(QString email, QString identifier,
                                                             QString name) {
  nlohmann::ordered_json body = {{"identifier", identifier.toStdString()}};
  if (!email.isEmpty()) body["email"] = email.toStdString();
  if (!name.isEmpty()) body["name"] = name.toStdString();
  const nlohmann::json answer =
      co_await sendJson("PATCH", QStringLiteral("/api/v1/widget/contact/set_user"), body);
  // A new token comes back only if the service sent a non-empty string; nullopt means that the
  // present one stays in use. The token is returned, not put into authToken_, so the caller has to
  // take it over.
  const auto* token = chatMember(answer, "widget_auth_token");
  if (token != nullptr && token->is_string() && !token->get<std::string>().empty())
    co_return QString::fromStdString(token->get<std::string>());
  co_return std::nullopt;
}

QCoro::Task<void> SupportChatHttp::updateCustomAttributes(nlohmann::ordered_json attributes) {
  nlohmann::ordered_json body = {{"custom_attributes", std::move(attributes)}};
  co_await sendJson("PATCH", QStringLiteral("/api/v1/widget/contact"), body);
}

QCoro::Task<void> SupportChatHttp::createConversation(QString content, QString email,
                                                      QString name) {
  // Started as an object on purpose: a default JSON value would be sent as null for a guest
  // without name and e-mail.
  nlohmann::ordered_json contact = nlohmann::ordered_json::object();
  if (!name.isEmpty()) contact["name"] = name.toStdString();
  if (!email.isEmpty()) contact["email"] = email.toStdString();
  nlohmann::ordered_json body = {
      {"contact", contact},
      {"message",
       {{"content", content.toStdString()},
        {"timestamp", chatTimestamp(runtime::appClock().now()).toStdString()},
        {"referer_url", ""}}}};
  // The answer is dropped and no echo_id is sent, so the caller gets no id for the opening text.
  // The message with its id has to come from a later fetch.
  co_await sendJson("POST", QStringLiteral("/api/v1/widget/conversations"), body);
}

QCoro::Task<ChatMessagePage> SupportChatHttp::fetchMessages(std::optional<std::int64_t> before,
                                                            std::optional<std::int64_t> after) {
  QUrlQuery query = defaultQuery();
  // Each bound is sent only if given; with neither, the service chooses the page.
  if (before) query.addQueryItem(QStringLiteral("before"), QString::number(*before));
  if (after) query.addQueryItem(QStringLiteral("after"), QString::number(*after));
  const nlohmann::json body = co_await checked(
      request("GET", QStringLiteral("/api/v1/widget/messages"), query, Auth::send));
  co_return ChatMessagePage::fromJson(body, runtime::appClock().now());
}

QCoro::Task<ChatMessage> SupportChatHttp::sendTextMessage(QString content, QString echoId) {
  nlohmann::ordered_json body = {
      {"message",
       {{"content", content.toStdString()},
        {"timestamp", chatTimestamp(runtime::appClock().now()).toStdString()},
        {"referer_url", ""},
        {"echo_id", echoId.toStdString()}}}};
  const nlohmann::json answer =
      co_await sendJson("POST", QStringLiteral("/api/v1/widget/messages"), body);
  // A success whose body is no object, for instance an empty one, has no message to return. It is
  // reported as an error, not as a message without an id.
  if (!answer.is_object()) throw SupportChatError(0, QStringLiteral("bad message response"));
  co_return ChatMessage::fromJson(answer, runtime::appClock().now());
}

QCoro::Task<ChatMessage> SupportChatHttp::sendAttachment(QByteArray bytes, QString fileName,
                                                         QString mimeType, QString echoId) {
  // The random boundary, 32 hex digits of a UUID, keeps the picture's bytes from containing it by
  // chance.
  MultipartForm form("nv-" + QUuid::createUuid().toByteArray(QUuid::Id128));
  form.addField("message[referer_url]", QByteArray());
  form.addField("message[timestamp]", chatTimestamp(runtime::appClock().now()).toUtf8());
  form.addField("message[echo_id]", echoId.toUtf8());
  form.addFile("message[attachments][]", fileName, attachmentContentType(mimeType, fileName),
               bytes);
  panel::HttpRequest built =
      request("POST", QStringLiteral("/api/v1/widget/messages"), defaultQuery(), Auth::send);
  built.headers.emplace_back("Content-Type", form.contentType());
  built.body = form.body();
  // Replaces the 20 seconds set by request(), which a large picture on a slow line could use up
  // before the service answers.
  built.receiveTimeout = kUploadTimeout;
  const nlohmann::json answer = co_await checked(std::move(built));
  if (!answer.is_object()) throw SupportChatError(0, QStringLiteral("bad message response"));
  co_return ChatMessage::fromJson(answer, runtime::appClock().now());
}

QCoro::Task<void> SupportChatHttp::updateLastSeen() {
  nlohmann::ordered_json body = {
      {"contact_last_seen_at", runtime::appClock().now().toSecsSinceEpoch()}};
  co_await sendJson("POST", QStringLiteral("/api/v1/widget/conversations/update_last_seen"), body);
}

QCoro::Task<void> SupportChatHttp::toggleTyping(bool on) {
  nlohmann::ordered_json body = {{"typing_status", on ? "on" : "off"}};
  co_await sendJson("POST", QStringLiteral("/api/v1/widget/conversations/toggle_typing"), body);
}

QCoro::Task<std::vector<ChatAgent>> SupportChatHttp::fetchAgents() {
  // Built by hand and not from defaultQuery(): the request carries neither the locale nor the
  // contact's token, so agents can be loaded before a contact exists.
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("website_token"), websiteToken_);
  const nlohmann::json body = co_await checked(
      request("GET", QStringLiteral("/api/v1/widget/inbox_members"), query, Auth::omit));
  co_return agentsFromJson(body);
}

}  // namespace nerovik::support
