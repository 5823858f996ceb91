#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QUrlQuery>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>  // tasks and optionals of JSON need the whole type
#include <optional>
#include <vector>

#include "app/panel/http_exchange.h"
#include "app/storage/storage_fwd.h"

class QNetworkAccessManager;

namespace nerovik::panel {

class ApiBaseSource;
using Json = nlohmann::ordered_json;

// An answer of the panel together with the sign-in token the request carried, so that a 401
// to an older token does not end the current session.
struct PanelResponse {
  HttpResponse http;
  std::optional<QString> sentAuthorization;
};

// The app's client of the account panel's API ("/api/v1/..."): picks the API base, fails over
// to the next base or to the core's mixed port, adds the token, user agent and language, and
// turns failures into shell::PanelApiException with the text the user sees.
class PanelClient {
 public:
  static constexpr runtime::Millis kConnectTimeout{10'000};
  static constexpr runtime::Millis kReceiveTimeout{20'000};

  // The user agent of every request (the app's current one).
  using UserAgent = std::function<QString()>;

  PanelClient(ApiBaseSource& bases, storage::CredentialStore& credentials, UserAgent userAgent);
  ~PanelClient();
  PanelClient(const PanelClient&) = delete;
  PanelClient& operator=(const PanelClient&) = delete;

  // The process's client, once installed by the app's start-up.
  static PanelClient* shared();
  static void setShared(PanelClient* client);

  // The accepted answer's "data" member when it has one, else the answer itself (a text when
  // it is not JSON).
  QCoro::Task<Json> request(QByteArray method, QString path, std::optional<Json> data = {},
                            QUrlQuery query = {}, bool authRequired = true);
  // An object, or an empty one.
  QCoro::Task<Json> getJson(QString path, QUrlQuery query = {}, bool authRequired = true);
  QCoro::Task<std::vector<Json>> getJsonList(QString path, QUrlQuery query = {});
  // Any status; throws PanelApiException for network failures.
  QCoro::Task<PanelResponse> send(QByteArray method, QString path, std::optional<Json> data = {},
                                  QUrlQuery query = {});
  // The answer's object, or PanelApiException. A 401 or 403 to the current token (or to none)
  // clears the token and calls the session-expired hook first.
  Json checkResponse(const PanelResponse& response, bool authRequired);

  std::optional<QString> loadAuthData();
  void setAuthData(const std::optional<QString>& token);
  void clearAuthData() { setAuthData(std::nullopt); }
  bool isSignedIn();

  void setSessionExpiredHook(std::function<void()> hook) { sessionExpiredHook_ = std::move(hook); }

  // Signs in: stores the answer's "auth_data" as the token and gives it back. The sign-out check
  // is off (a 401 is a wrong password, not an ended session).
  QCoro::Task<QString> login(QString email, QString password);

  // The other passport calls, with the sign-out check off as well. The e-mail goes trimmed,
  // passwords exactly as typed; an empty verification token, invite or e-mail code is left out.
  QCoro::Task<> sendEmailCode(QString email, bool isForget, QString recaptchaToken);
  // Stores the answer's "auth_data" when it carries one; an answer without it is no failure.
  QCoro::Task<> registerAccount(QString email, QString emailCode, QString inviteCode,
                                QString password, QString recaptchaToken);
  QCoro::Task<> resetPassword(QString email, QString emailCode, QString password);
  // Signed in: a 401 to the current token ends the session like any other request.
  QCoro::Task<> changePassword(QString current, QString next);
  // Forgets the sign-in at once, then asks the panel to end the session the token names. The
  // answer is not looked at and a failure is dropped: the sign-out is local either way.
  QCoro::Task<> logout();

  // The endpoints of the account records.
  QCoro::Task<Json> userInfo();
  QCoro::Task<Json> getSubscribe();

 private:
  QCoro::Task<PanelResponse> sendWithToken(QByteArray method, QString path,
                                           std::optional<Json> data, QUrlQuery query,
                                           std::optional<QString> token);
  QCoro::Task<HttpResponse> attempt(const QByteArray& method, const QString& base,
                                    const QString& path, const QByteArray& body,
                                    const QUrlQuery& query, const std::optional<QString>& token);

  ApiBaseSource& bases_;
  storage::CredentialStore& credentials_;
  UserAgent userAgent_;
  std::unique_ptr<QNetworkAccessManager> network_;
  std::optional<QString> authData_;
  bool authLoaded_ = false;
  std::function<void()> sessionExpiredHook_;
};

// An object as is; a text holding a JSON object decoded; anything else an empty object.
Json asJsonMap(const Json& value);

}  // namespace nerovik::panel
