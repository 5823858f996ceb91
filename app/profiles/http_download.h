#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <optional>

#include "app/runtime/clock.h"

namespace nerovik::profiles {

// The bounds of one download. Subscriptions come from addresses we do not control, so a
// server that stalls or sends without end cannot hold the app forever or fill its memory.
struct DownloadLimits {
  // Until the request is on its way (name lookup, connection, TLS handshake).
  runtime::Millis connect{10'000};
  // Longest silence while waiting for the answer and its body.
  runtime::Millis receive{20'000};
  qint64 maxBodyBytes = 64LL * 1024 * 1024;
  int maxRedirects = 5;
  // Otherwise only statuses 200 to 299 answer; others fail with HttpClientException.
  bool acceptAnyStatus = false;
};

struct HttpAnswer {
  int status = 0;
  // Every header line as received, a repeated header once per line.
  QList<std::pair<QByteArray, QByteArray>> headers;
  QByteArray body;

  // The value of header `name` (any case); none when absent. A header sent more than once is
  // ambiguous and fails with shell::HttpClientException.
  std::optional<QString> header(const QByteArray& name) const;
};

// GET of `request` over HTTP/1.1 through the proxy `network` would take, within `limits`, timed
// on the app clock. Redirects are followed here (never from https to http; a change of host
// leaves the client's identity headers behind). A network failure, a time-out or a body over
// the bound fails with shell::HttpClientException.
QCoro::Task<HttpAnswer> httpGet(QNetworkAccessManager& network, QNetworkRequest request,
                                DownloadLimits limits);

}  // namespace nerovik::profiles
