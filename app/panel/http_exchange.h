#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "app/runtime/clock.h"

class QNetworkAccessManager;

namespace nerovik::panel {

// One HTTP request of the app's own clients (panel, bootstrap configuration, subscriptions).
struct HttpRequest {
  QByteArray method = "GET";
  QUrl url;
  QByteArray body;
  std::vector<std::pair<QByteArray, QByteArray>> headers;
  // Until the request is on the wire (connection, TLS and sending); none: no limit.
  std::optional<runtime::Millis> connectTimeout;
  // Longest silence while waiting for and reading the answer; none: no limit.
  std::optional<runtime::Millis> receiveTimeout;
  // Redirects are followed here, not by Qt, so that identity headers can be dropped on the way.
  int maxRedirects = 3;
  // The body is refused beyond this many bytes; none: no bound.
  std::optional<qint64> maxBodyBytes;
};

struct HttpResponse {
  int status = 0;
  QByteArray body;
  // Names lower-cased; a header sent several times keeps every value in order.
  std::multimap<QByteArray, QByteArray> headers;
  QUrl url;  // where the answer finally came from

  std::vector<QByteArray> headerValues(const QByteArray& lowerName) const;
};

// The redirect policy of the app's own clients, shared by this client and the subscription
// download.
bool isRedirectStatus(int status);
// Fails with shell::HttpClientException (bad response, "redirect to an unsupported address")
// unless `target` is an http or https address.
void checkRedirectTarget(const QUrl& target, int status);
// Whether the header `name` follows a request from `from` to the redirect target `to`: the
// client's identity headers (X-Client, the signed ones, Authorization) stay behind on a change
// of host or a step down from https.
bool headerFollowsRedirect(const QByteArray& name, const QUrl& from, const QUrl& to);

// Sends `request` and answers any status. Network failures throw shell::HttpClientException
// with the failure's kind (connection time-out, receive time-out, connection error, ...).
// Time-outs run on the app clock. On a redirect to another host the client's identity headers
// (X-Client, the signed ones, Authorization) are left behind.
QCoro::Task<HttpResponse> sendHttp(QNetworkAccessManager& network, HttpRequest request);

}  // namespace nerovik::panel
