/*
 * Fetches a picture in rounds: check the address, send one request, then either decode the body or
 * go round again with the redirect target. The address check takes literal IPs directly and passes
 * names to the resolver it was given, which lets callers replace the system lookup. Each way of
 * failing ends in an empty result, so callers cannot tell a refusal from a network error.
 */
#include "app/screens/account/picture_loader.h"

#include <qcoro/qcoronetworkreply.h>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <algorithm>
#include <memory>
#include <span>
#include <utility>

#include "app/runtime/worker.h"
#include "app/screens/account/picture_decode.h"
#include "app/screens/account/picture_source.h"

namespace nerovik::account {
namespace {

// The first request is not counted, so up to four requests can be made.
constexpr int kMaxRedirects = 3;
// Above the largest picture the support chat lets anyone send (10 MiB): a body past it is no
// picture the app shows, and a server that never ends its body must not fill the memory.
constexpr qint64 kMaxPictureBytes = 16 * 1024 * 1024;

using Network = std::pair<QHostAddress, int>;

bool inAnyNetwork(const QHostAddress& address, std::span<const Network> networks) {
  return std::any_of(networks.begin(), networks.end(), [&address](const Network& network) {
    return address.isInSubnet(network.first, network.second);
  });
}

bool isInternalV4(const QHostAddress& v4) {
  static const Network kInternal[] = {
      {QHostAddress(QStringLiteral("0.0.0.0")), 8},
      {QHostAddress(QStringLiteral("10.0.0.0")), 8},
      {QHostAddress(QStringLiteral("127.0.0.0")), 8},
      {QHostAddress(QStringLiteral("169.254.0.0")), 16},
      {QHostAddress(QStringLiteral("172.16.0.0")), 12},
      {QHostAddress(QStringLiteral("192.168.0.0")), 16},
  };
  return inAnyNetwork(v4, kInternal);
}

}  // namespace

HostResolver systemHostResolver() {
  return [](QString host) -> QCoro::Task<QList<QHostAddress>> {
    // The host is captured by value because the blocking lookup runs on a worker.
    auto lookup = [host] { return QHostInfo::fromName(host).addresses(); };
    co_return co_await runtime::runOnWorker(QStringLiteral("picture host lookup"),
                                            std::move(lookup));
  };
}

bool isInternalAddress(const QHostAddress& address) {
  // An address that could not be parsed counts as internal, so it is refused.
  if (address.isNull()) return true;
  bool mapped = false;
  const quint32 v4 = address.toIPv4Address(&mapped);
  if (mapped) return isInternalV4(QHostAddress(v4));
  static const Network kInternal6[] = {
      {QHostAddress(QStringLiteral("::")), 128},
      {QHostAddress(QStringLiteral("::1")), 128},
      {QHostAddress(QStringLiteral("fe80::")), 10},
      {QHostAddress(QStringLiteral("fc00::")), 7},
  };
  return inAnyNetwork(address, kInternal6);
}

QCoro::Task<bool> pictureAddressAllowed(QUrl url, HostResolver resolve) {
  const QUrl remote = remotePictureUrl(url.toString(QUrl::FullyEncoded));
  if (!remote.isValid()) co_return false;
  const QString host = remote.host();
  if (QHostAddress literal; literal.setAddress(host)) co_return !isInternalAddress(literal);
  const QList<QHostAddress> addresses = co_await resolve(host);
  // Needed on its own: with no addresses the loop below would find nothing to object to and the
  // name would be allowed.
  if (addresses.isEmpty()) co_return false;
  for (const QHostAddress& address : addresses) {
    if (isInternalAddress(address)) co_return false;
  }
  co_return true;
}

PictureLoader::PictureLoader(QNetworkAccessManager& network, HostResolver resolve)
    : network_(network), resolve_(std::move(resolve)) {}

QCoro::Task<std::optional<QImage>> PictureLoader::load(QUrl url, QSize wanted) {
  for (int redirects = 0; redirects <= kMaxRedirects; ++redirects) {
    if (!co_await pictureAddressAllowed(url, resolve_)) co_return std::nullopt;
    QNetworkRequest request(url);
    // Redirects come back as ordinary replies, so the loop can check the new address before
    // anything is sent to it. Automatic following would skip that check.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        network_.get(request), [](QNetworkReply* r) { r->deleteLater(); });
    // Shared with the handler: the reply outlives this frame until its deleteLater runs.
    const auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [raw = reply.get(), tooLarge](qint64 received, qint64 total) {
                       // The total is -1 when the server gives no length, so then the received
                       // count decides. An announced 17 MiB is stopped at the first progress
                       // report.
                       if (received <= kMaxPictureBytes && total <= kMaxPictureBytes) return;
                       *tooLarge = true;
                       raw->abort();
                     });
    co_await reply.get();
    if (*tooLarge) co_return std::nullopt;
    // Without an HTTP response the attribute is empty and reads as 0, which the range check below
    // turns into a failure.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status <= 399) {
      const QByteArray location = reply->rawHeader("Location");
      if (location.isEmpty()) co_return std::nullopt;
      // Location may be relative, so it is resolved against the address that was just fetched.
      url = url.resolved(QUrl::fromEncoded(location));
      continue;
    }
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
      co_return std::nullopt;
    }
    QImage image = decodePicture(reply->readAll(), wanted);
    if (image.isNull()) co_return std::nullopt;
    co_return image;
  }
  // Reached when the fourth response is yet another redirect.
  co_return std::nullopt;
}

}  // namespace nerovik::account
