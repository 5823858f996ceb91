#pragma once
// The one way remote pictures of panel texts are fetched. The address must be http(s), and its
// host must neither be nor resolve to a loopback, link-local, private or unspecified address:
// otherwise a notice could make the app call the helper service on 127.0.0.1 or a device on the
// user's network. Redirects are checked the same way.
#include <qcoro/qcorotask.h>
#include <QHostAddress>
#include <QImage>
#include <QList>
#include <QUrl>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace nerovik::account {

// The addresses a host name stands for (empty when it cannot be resolved).
using HostResolver = std::function<QCoro::Task<QList<QHostAddress>>(QString host)>;
// The system's resolver, run off the GUI thread.
HostResolver systemHostResolver();

// Loopback, link-local, private (RFC 1918, unique local), unspecified, also as IPv4-mapped IPv6.
bool isInternalAddress(const QHostAddress& address);
// The address is http(s) and its host is an outside address, or a name all of whose addresses
// are outside ones (an unresolvable name is refused).
QCoro::Task<bool> pictureAddressAllowed(QUrl url, HostResolver resolve);

class PictureLoader {
 public:
  PictureLoader(QNetworkAccessManager& network, HostResolver resolve);

  // The picture, or none when the address is refused, the fetch fails, the body is no picture or
  // is longer than 16 MiB (the fetch stops there).
  // A valid `wanted` size decodes it at that width (see decodePicture).
  QCoro::Task<std::optional<QImage>> load(QUrl url, QSize wanted = {});

 private:
  QNetworkAccessManager& network_;
  HostResolver resolve_;
};

}  // namespace nerovik::account
