/*
 * Carries out the panel API calls: request goes through send, sendWithToken and attempt, lets
 * checkResponse accept or refuse the answer, and hands on the unwrapped JSON that the endpoint
 * methods read. The token in authData_ is shared state. A call copies it when it starts, and the
 * copy comes back in PanelResponse, so checkResponse can tell an answer to the current token from
 * one to an older token. Connection failures are retried inside sendWithToken, over the proxy or
 * on another base; HTTP error statuses are not retried and become exceptions in checkResponse.
 */
#include "app/panel/panel_client.h"

#include <QNetworkAccessManager>
#include <QUrl>
#include <nlohmann/json.hpp>

#include "app/panel/api_base_source.h"
#include "app/panel/app_proxy.h"
#include "app/panel/base_url.h"
#include "app/panel/json_readers.h"
#include "app/panel/panel_errors.h"
#include "app/shell/app_errors.h"
#include "app/shell/app_log.h"
#include "app/shell/ui_language.h"
#include "app/state/sign_in_token.h"
#include "app/storage/credential_store.h"

namespace nerovik::panel {
namespace {

using shell::HttpClientException;
using shell::HttpFailureType;
using shell::PanelApiException;

// Not owned: whoever installs a client also destroys it, and the destructor sets this back to
// null.
PanelClient* sharedClient = nullptr;

// The body as the panel's JSON, or as a text when it is not JSON.
Json bodyValue(const QByteArray& body) {
  // An empty body does not parse either and becomes an empty text. fromUtf8 replaces broken byte
  // sequences, so the text is valid UTF-8, which Json::dump insists on.
  Json parsed = Json::parse(body.toStdString(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return QString::fromUtf8(body).toStdString();
  return parsed;
}

// A receive time-out is not among these, so a request the panel may already be working on is not
// sent a second time.
bool isConnectFailure(const HttpClientException& failure) {
  return failure.type() == HttpFailureType::connectionTimeout ||
         failure.type() == HttpFailureType::connectionError;
}

}  // namespace

Json asJsonMap(const Json& value) {
  if (value.is_object()) return value;
  if (value.is_string()) {
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    if (!text.isEmpty()) {
      // Decodes one level only: a text holding {"a":1} gives that object, while a text holding [1]
      // or another quoted text ends as {}.
      Json parsed = Json::parse(text.toStdString(), nullptr, /*allow_exceptions=*/false);
      if (!parsed.is_discarded() && parsed.is_object()) return parsed;
    }
  }
  return Json::object();
}

PanelClient::PanelClient(ApiBaseSource& bases, storage::CredentialStore& credentials,
                         UserAgent userAgent)
    : bases_(bases),
      credentials_(credentials),
      userAgent_(std::move(userAgent)),
      network_(std::make_unique<QNetworkAccessManager>()) {}

PanelClient::~PanelClient() {
  // Only the installed client clears the pointer; destroying another instance leaves the installed
  // one reachable.
  if (sharedClient == this) sharedClient = nullptr;
}

PanelClient* PanelClient::shared() {
  return sharedClient;
}
void PanelClient::setShared(PanelClient* client) {
  sharedClient = client;
}

// Reads the store on each call and overwrites the token in memory. A failed read counts as loaded
// too, so isSignedIn and send do not try the store again.
std::optional<QString> PanelClient::loadAuthData() {
  std::optional<std::string> stored;
  try {
    stored = credentials_.read();
  } catch (const std::exception&) {
    // The store could not be opened: nobody is signed in this run.
  }
  authData_ = stored ? std::optional<QString>(QString::fromStdString(*stored)) : std::nullopt;
  authLoaded_ = true;
  return authData_;
}

// Memory changes first and a failed write is only logged, so the new token, or the sign-out, holds
// for this run even when the store refuses it.
void PanelClient::setAuthData(const std::optional<QString>& token) {
  authData_ = token;
  authLoaded_ = true;
  try {
    credentials_.write(token ? std::optional<std::string>(token->toStdString()) : std::nullopt);
  } catch (const std::exception& error) {
    shell::AppLog::log(QStringLiteral("panel: storing the sign-in failed: ") +
                       QString::fromUtf8(error.what()));
  }
}

bool PanelClient::isSignedIn() {
  if (!authLoaded_) loadAuthData();
  return authData_ && !authData_->isEmpty();
}

// One exchange with one base, without retries. The reference parameters must outlive the await;
// sendWithToken keeps them in its own coroutine frame meanwhile.
QCoro::Task<HttpResponse> PanelClient::attempt(const QByteArray& method, const QString& base,
                                               const QString& path, const QByteArray& body,
                                               const QUrlQuery& query,
                                               const std::optional<QString>& token) {
  HttpRequest request;
  request.method = method;
  request.url = QUrl(base + path);
  // setQuery replaces whatever query the URL has, so the check keeps one that is already part of
  // the path.
  if (!query.isEmpty()) request.url.setQuery(query);
  request.body = body;
  request.connectTimeout = kConnectTimeout;
  request.receiveTimeout = kReceiveTimeout;
  request.headers = {
      {"Accept", "application/json"},
      {"Content-Type", "application/json"},
      {"User-Agent", userAgent_ ? userAgent_().toUtf8() : QByteArray()},
      {"Content-Language", shell::isEnglishUi() ? "en-US" : "zh-CN"},
  };
  if (token && !token->isEmpty()) request.headers.emplace_back("Authorization", token->toUtf8());
  auto task = sendHttp(*network_, std::move(request));
  co_return co_await std::move(task);
}

QCoro::Task<PanelResponse> PanelClient::send(QByteArray method, QString path,
                                             std::optional<Json> data, QUrlQuery query) {
  if (!authLoaded_) loadAuthData();
  // The token is copied here: a sign-in or sign-out while the request is under way changes neither
  // its retries nor the token reported with the answer.
  auto task = sendWithToken(std::move(method), std::move(path), std::move(data), std::move(query),
                            authData_);
  co_return co_await std::move(task);
}

// Repeats the attempt until an answer of any status arrives or no fallback is left. One proxy step
// and at most two base switches are possible, so a call makes four attempts at most.
QCoro::Task<PanelResponse> PanelClient::sendWithToken(QByteArray method, QString path,
                                                      std::optional<Json> data, QUrlQuery query,
                                                      std::optional<QString> token) {
  // Serialised once, so that each retry sends the same bytes.
  const QByteArray body = data ? QByteArray::fromStdString(data->dump()) : QByteArray();
  auto baseTask = bases_.currentApiBase();
  QString base = co_await std::move(baseTask);
  int failures = 0;
  bool proxied = false;
  AppRouting& routing = AppRouting::instance();
  for (;;) {
    std::optional<HttpClientException> failure;
    try {
      auto task = attempt(method, base, path, body, query, token);
      HttpResponse response = co_await std::move(task);
      co_return PanelResponse{std::move(response), token};
    } catch (const HttpClientException& error) {
      failure = error;
    }
    const bool connectFailure = isConnectFailure(*failure);
    const QString host = hostOf(base);
    // The proxy step comes before a base switch and keeps the base. The loop passes no proxy
    // itself: recording the direct failure is what changes the route for this host, so it must
    // happen before the next attempt.
    if (connectFailure && !proxied && routing.connectionOn() && routing.isDirectFirst(host)) {
      routing.recordDirectFailure(host);
      shell::AppLog::log(QStringLiteral("panel host ") + host +
                         QStringLiteral(": direct connection failed, using the proxy for ") +
                         QString::number(AppRouting::kDirectRetryMinutes) + QStringLiteral(" min"));
      proxied = true;
      ++failures;
      continue;
    }
    std::optional<QString> next;
    // The proxy step counts as a failure too. Direct fails (0), the proxy fails (1), the next base
    // is tried and fails (2): the call gives up. Without the proxy step the same limit allows two
    // switches.
    if (connectFailure && failures <= 1) next = bases_.nextApiBase(base);
    // No HTTP answer exists here, so the exception carries a text but no status.
    if (!next) throw PanelApiException(networkErrorText(*failure).toStdString());
    shell::AppLog::log(QStringLiteral("panel api ") + base +
                       QStringLiteral(" unreachable, switching to ") + *next);
    base = *next;
    ++failures;
  }
}

Json PanelClient::checkResponse(const PanelResponse& response, bool authRequired) {
  const Json body = asJsonMap(bodyValue(response.http.body));
  const int status = response.http.status;
  if (status == 401 || status == 403) {
    // A request sent without a token counts as current. With "old" sent and "new" in authData_
    // this is false, and the answer only raises the error.
    const bool currentSession = !response.sentAuthorization ||
                                response.sentAuthorization->isEmpty() ||
                                response.sentAuthorization == authData_;
    if (authRequired && currentSession) {
      // Cleared before the hook runs, so a hook that asks isSignedIn already gets false.
      clearAuthData();
      if (sessionExpiredHook_) sessionExpiredHook_();
    }
  } else if (status < 400) {
    return body;
  }
  throw PanelApiException(panelErrorText(body, status).toStdString(), status);
}

QCoro::Task<Json> PanelClient::request(QByteArray method, QString path, std::optional<Json> data,
                                       QUrlQuery query, bool authRequired) {
  auto task = send(std::move(method), std::move(path), std::move(data), std::move(query));
  PanelResponse response = co_await std::move(task);
  // Called for its exception alone. Its result is flattened to an object, so the body is parsed
  // again below to keep arrays and texts.
  checkResponse(response, authRequired);
  Json value = bodyValue(response.http.body);
  // Presence decides, not content: {"data": null} gives null, which getJson then turns into {}.
  if (value.is_object() && value.contains("data")) co_return value["data"];
  co_return value;
}

QCoro::Task<Json> PanelClient::getJson(QString path, QUrlQuery query, bool authRequired) {
  auto task = request("GET", std::move(path), std::nullopt, std::move(query), authRequired);
  Json value = co_await std::move(task);
  co_return asJsonMap(value);
}

// Accepts several shapes, as request has already removed one "data" layer. An array is taken as it
// is, and {"data": [...], "total": 2} gives its inner array. Elements that are not objects are
// dropped, and a text or null gives an empty list.
QCoro::Task<std::vector<Json>> PanelClient::getJsonList(QString path, QUrlQuery query) {
  auto task = request("GET", std::move(path), std::nullopt, std::move(query));
  const Json value = co_await std::move(task);
  std::vector<Json> objects;
  const auto collect = [&objects](const Json& container) {
    for (const Json& element : container) {
      if (element.is_object()) objects.push_back(element);
    }
  };
  if (value.is_array()) {
    collect(value);
  } else if (value.is_object()) {
    const Json* data = member(value, "data");
    // Without an inner array the object's own member values are collected: {"a": {"id": 1}, "b":
    // 2} gives one element, {"id": 1}.
    collect(data && data->is_array() ? *data : value);
  }
  co_return objects;
}

QCoro::Task<QString> PanelClient::login(QString email, QString password) {
  Json body = Json::object();
  body["email"] = email.trimmed().toStdString();
  body["password"] = password.toStdString();  // exactly as typed
  auto task = request("POST", QStringLiteral("/api/v1/passport/auth/login"), std::move(body), {},
                      /*authRequired=*/false);
  const Json answer = asJsonMap(co_await std::move(task));
  const QString token = jsonText(member(answer, "auth_data"));
  // An accepted status alone is no sign-in. Throwing before setAuthData leaves an earlier token
  // untouched.
  if (token.isEmpty()) {
    throw shell::PanelApiException(
        shell::pickText(QStringLiteral("登录响应缺少凭证，请联系客服"),
                        QStringLiteral("The login response carried no credentials, please "
                                       "contact support"))
            .toStdString());
  }
  setAuthData(token);
  co_return token;
}

QCoro::Task<> PanelClient::sendEmailCode(QString email, bool isForget, QString recaptchaToken) {
  Json body = Json::object();
  body["email"] = email.trimmed().toStdString();
  body["isforget"] = isForget;
  if (!recaptchaToken.isEmpty()) body["recaptcha_data"] = recaptchaToken.toStdString();
  auto task = request("POST", QStringLiteral("/api/v1/passport/comm/sendEmailVerify"),
                      std::move(body), {}, /*authRequired=*/false);
  co_await std::move(task);
}

QCoro::Task<> PanelClient::registerAccount(QString email, QString emailCode, QString inviteCode,
                                           QString password, QString recaptchaToken) {
  Json body = Json::object();
  body["email"] = email.trimmed().toStdString();
  body["password"] = password.toStdString();
  // Tested after trimming, so an invite code of blanks is left out as well.
  if (!inviteCode.trimmed().isEmpty()) body["invite_code"] = inviteCode.trimmed().toStdString();
  if (!emailCode.trimmed().isEmpty()) body["email_code"] = emailCode.trimmed().toStdString();
  if (!recaptchaToken.isEmpty()) body["recaptcha_data"] = recaptchaToken.toStdString();
  auto task = request("POST", QStringLiteral("/api/v1/passport/auth/register"), std::move(body), {},
                      /*authRequired=*/false);
  const Json answer = asJsonMap(co_await std::move(task));
  const QString token = jsonText(member(answer, "auth_data"));
  if (!token.isEmpty()) setAuthData(token);
}

// The answer is not read and no token is stored, so a successful reset does not sign the user in.
QCoro::Task<> PanelClient::resetPassword(QString email, QString emailCode, QString password) {
  Json body = Json::object();
  body["email"] = email.trimmed().toStdString();
  body["password"] = password.toStdString();
  body["email_code"] = emailCode.trimmed().toStdString();
  auto task = request("POST", QStringLiteral("/api/v1/passport/auth/forget"), std::move(body), {},
                      /*authRequired=*/false);
  co_await std::move(task);
}

QCoro::Task<> PanelClient::changePassword(QString current, QString next) {
  Json body = Json::object();
  body["old_password"] = current.toStdString();
  body["new_password"] = next.toStdString();
  auto task = request("POST", QStringLiteral("/api/v1/user/changePassword"), std::move(body));
  co_await std::move(task);
}

QCoro::Task<> PanelClient::logout() {
  // Copied before the sign-out, because the request below still has to authorise itself with this
  // token.
  std::optional<QString> token = authData_;
  // Covers a token not loaded yet in this run; without this the stored session would be forgotten
  // but not ended on the panel.
  if (!token || token->isEmpty()) token = loadAuthData();
  // Runs before the first await, so the sign-out does not wait for the network.
  clearAuthData();
  if (!token || token->isEmpty()) co_return;
  const std::optional<QString> session = state::sessionFromAuthData(*token);
  if (!session) co_return;
  Json body = Json::object();
  body["session_id"] = session->toStdString();
  try {
    // send would pick up the token just cleared, so the old one is handed over directly.
    // checkResponse is bypassed, so a 401 here does not call the session-expired hook.
    auto task = sendWithToken("POST", QStringLiteral("/api/v1/user/removeActiveSession"),
                              std::move(body), {}, token);
    co_await std::move(task);
  } catch (const std::exception&) {
    // The session ends on the panel's side by itself; this installation is signed out anyway.
  }
}

QCoro::Task<Json> PanelClient::userInfo() {
  auto task = getJson(QStringLiteral("/api/v1/user/info"));
  co_return co_await std::move(task);
}

QCoro::Task<Json> PanelClient::getSubscribe() {
  auto task = getJson(QStringLiteral("/api/v1/user/getSubscribe"));
  co_return co_await std::move(task);
}

}  // namespace nerovik::panel
