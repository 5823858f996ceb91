/*
 * Fetches a URL over its own socket and follows redirects itself. httpGet() loops over exchange(),
 * which opens one connection, sends the request and waits on a state shared with the socket's
 * handlers. The handlers pass arriving bytes to HttpAnswerReader; the first outcome, be it a whole
 * answer, a timeout or a socket error, stops the timers and wakes the coroutine. Failures leave as
 * HttpClientException, and a status is judged only once no further redirect is to be followed.
 */
#include "app/profiles/http_download.h"

#include <QCoreApplication>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QSslSocket>
#include <memory>

#include "app/panel/http_exchange.h"
#include "app/profiles/http_answer_reader.h"
#include "app/runtime/event.h"
#include "app/runtime/timer.h"
#include "app/shell/app_errors.h"

namespace nerovik::profiles {
namespace {

using shell::HttpClientException;
using shell::HttpFailureType;

// What happens on one connection; the socket's handlers and the awaiting coroutine share it.
// The coroutine is resumed from the event loop, never from inside a handler or a timer: it
// ends by dropping the socket and this state, which must not happen under their feet.
struct Exchange : std::enable_shared_from_this<Exchange> {
  explicit Exchange(qint64 maxBodyBytes) : reader(maxBodyBytes) {}

  HttpAnswerReader reader;
  runtime::Event done;
  // Set by the first outcome; handlers and timers that come later see it and leave the result
  // alone.
  bool over = false;
  // Still empty when done is set means that the reader holds a complete answer.
  std::optional<HttpFailureType> failure;
  std::string failureText;
  runtime::Timer connectTimer;
  runtime::Timer receiveTimer;
  // True once the request has left the write buffer. It separates the connect phase from the
  // receive phase, and a connection lost before asking from an answer cut short.
  bool sent = false;

  void end() {
    if (over) return;
    over = true;
    connectTimer.stop();
    receiveTimer.stop();
    // The captured pointer keeps the state alive until the queued call has run.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [held = shared_from_this()] { held->done.set(); },
        Qt::QueuedConnection);
  }
  void fail(QAbstractSocket* socket, HttpFailureType type, std::string text) {
    if (over) return;
    failure = type;
    failureText = std::move(text);
    // Must come before abort(), which can emit disconnected at once: the handler then finds over
    // set and does not replace this failure with its own.
    end();
    if (socket) socket->abort();
  }
};

HttpFailureType failureTypeOf(QAbstractSocket::SocketError error) {
  switch (error) {
    case QAbstractSocket::SocketTimeoutError:
      return HttpFailureType::connectionTimeout;
    case QAbstractSocket::SslHandshakeFailedError:
      return HttpFailureType::badCertificate;
    // Refused connections, unknown hosts and proxy errors all end up here.
    default:
      return HttpFailureType::connectionError;
  }
}

// The proxy the manager would take for `url`: its own, else its factory's or the
// application's first choice.
QNetworkProxy proxyFor(QNetworkAccessManager& network, const QUrl& url) {
  const QNetworkProxy own = network.proxy();
  // DefaultProxy means that none was set on the manager; an explicit NoProxy differs from it and
  // is returned as the choice.
  if (own.type() != QNetworkProxy::DefaultProxy) return own;
  const QNetworkProxyQuery query(url);
  const QList<QNetworkProxy> proxies = network.proxyFactory()
                                           ? network.proxyFactory()->queryProxy(query)
                                           : QNetworkProxyFactory::proxyForQuery(query);
  return proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first();
}

bool isHttpProxy(const QNetworkProxy& proxy) {
  return proxy.type() == QNetworkProxy::HttpProxy ||
         proxy.type() == QNetworkProxy::HttpCachingProxy;
}

QByteArray hostHeader(const QUrl& url, int defaultPort) {
  QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
  // A colon in the host marks an IPv6 address, which needs brackets to keep it apart from the
  // port: "::1" with port 8080 gives "[::1]:8080".
  if (host.contains(':')) host = '[' + host + ']';
  if (url.port() != -1 && url.port() != defaultPort) host += ':' + QByteArray::number(url.port());
  return host;
}

// An HTTP/1.1 GET, one connection per request. Through an HTTP proxy a plain-text request
// goes to the proxy in absolute form; a TLS one is tunnelled with CONNECT by the socket.
QByteArray requestBytes(const QNetworkRequest& request, bool absoluteForm, int defaultPort) {
  const QUrl url = request.url();
  QByteArray target;
  if (absoluteForm) {
    QUrl whole = url.adjusted(QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    if (whole.path().isEmpty()) whole.setPath(QStringLiteral("/"));
    target = whole.toEncoded();
  } else {
    target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/')) target.prepend('/');
  }
  QByteArray bytes =
      "GET " + target + " HTTP/1.1\r\nHost: " + hostHeader(url, defaultPort) + "\r\n";
  for (const QByteArray& name : request.rawHeaderList()) {
    const QByteArray value = request.rawHeader(name);
    const QByteArray lower = name.toLower();
    // Both are written by this function; copies from the request could contradict them.
    if (lower == "host" || lower == "connection") continue;
    // A line break would end the header early and turn the rest of it into a line of its own.
    if (name.contains('\r') || name.contains('\n') || value.contains('\r') ||
        value.contains('\n')) {
      throw HttpClientException(HttpFailureType::unknown, std::nullopt,
                                "a request header holds a line break");
    }
    bytes += name + ": " + value + "\r\n";
  }
  bytes += "Connection: close\r\n\r\n";
  return bytes;
}

struct Received {
  int status = 0;
  QByteArray reason;
  QList<std::pair<QByteArray, QByteArray>> headers;
  QByteArray body;
};

QCoro::Task<Received> exchange(QNetworkAccessManager& network, const QNetworkRequest& request,
                               const DownloadLimits& limits) {
  const QUrl url = request.url();
  // Redirect targets come through here as well, so each hop is held to the same schemes.
  if ((url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) ||
      url.host().isEmpty()) {
    throw HttpClientException(HttpFailureType::unknown, std::nullopt,
                              "not an http or https address");
  }
  const bool tls = url.scheme() == QLatin1String("https");
  const int defaultPort = tls ? 443 : 80;
  const QNetworkProxy proxy = proxyFor(network, url);
  const bool absoluteForm = !tls && isHttpProxy(proxy);
  // Built before the socket exists, so a refused header throws without opening a connection.
  const QByteArray bytes = requestBytes(request, absoluteForm, defaultPort);

  // Destruction is left to the event loop, since a signal of the socket may still be in delivery
  // when the coroutine ends.
  std::unique_ptr<QSslSocket, void (*)(QSslSocket*)> owned(new QSslSocket,
                                                           [](QSslSocket* s) { s->deleteLater(); });
  QPointer<QSslSocket> socket = owned.get();
  auto state = std::make_shared<Exchange>(limits.maxBodyBytes);
  // Timers belong to the state, so theirs hold it by plain pointer; the socket's handlers hold
  // it whole, so it outlives a handler that is running when the coroutine ends.
  Exchange* const raw = state.get();

  // Started when the request is out and again after each piece, so limits.receive bounds the
  // silence between pieces, not the whole download.
  const auto reading = [raw, socket, limits] {
    raw->receiveTimer.start(limits.receive, [raw, socket] {
      raw->fail(socket, HttpFailureType::receiveTimeout, "receive timed out");
    });
  };
  const auto settle = [state, socket](HttpAnswerReader::State now) {
    switch (now) {
      case HttpAnswerReader::State::reading:
        return;
      case HttpAnswerReader::State::complete:
        state->end();
        return;
      case HttpAnswerReader::State::tooLarge:
        state->fail(socket, HttpFailureType::badResponse, "answer too large");
        return;
      case HttpAnswerReader::State::malformed:
        state->fail(socket, HttpFailureType::badResponse, state->reader.error());
        return;
    }
  };
  const auto takeBytes = [state, socket, settle] {
    if (state->over || !socket) return;
    const QByteArray chunk = socket->readAll();
    settle(state->reader.feed(std::string_view(chunk.constData(), chunk.size())));
  };
  const auto ended = [state, takeBytes, settle] {
    // The last bytes can arrive together with the close; they must reach the reader before
    // finish(), or a whole answer would look cut short.
    takeBytes();
    if (state->over) return;
    if (!state->sent) {
      state->fail(nullptr, HttpFailureType::connectionError, "the connection closed");
      return;
    }
    settle(state->reader.finish());
  };

  // Runs until the request is written, so this one limit spans name lookup, connecting, the TLS
  // handshake and sending.
  raw->connectTimer.start(limits.connect, [raw, socket] {
    raw->fail(socket, HttpFailureType::connectionTimeout, "connection timed out");
  });
  const auto send = [socket, bytes] {
    if (socket) socket->write(bytes);
  };
  QObject::connect(socket, &QSslSocket::bytesWritten, socket, [state, socket, reading] {
    // The signal can come several times for a long request; only an empty write buffer means that
    // all of it has gone.
    if (state->sent || state->over || socket->bytesToWrite() > 0) return;
    // The whole request is on its way: from now on the server's silence counts.
    state->sent = true;
    state->connectTimer.stop();
    reading();
  });
  QObject::connect(socket, &QSslSocket::readyRead, socket, [state, takeBytes, reading] {
    takeBytes();
    // Tested after the bytes are handled, so that a finished exchange does not get its timer
    // started again.
    if (!state->over) reading();
  });
  // A close by the server is reported both as an error and as disconnected. Whichever comes first
  // settles the outcome, and the other finds over set.
  QObject::connect(socket, &QSslSocket::disconnected, socket, ended);
  QObject::connect(socket, &QSslSocket::errorOccurred, socket,
                   [state, socket, ended](QAbstractSocket::SocketError error) {
                     if (state->over) return;
                     // With "Connection: close" this is a normal end, so the reader decides
                     // whether the answer was whole.
                     if (error == QAbstractSocket::RemoteHostClosedError) {
                       ended();
                       return;
                     }
                     state->fail(socket, failureTypeOf(error), socket->errorString().toStdString());
                   });

  if (tls) {
    // NoProxy is set explicitly because a socket left on its default would follow the
    // application's proxy.
    socket->setProxy(isHttpProxy(proxy) || proxy.type() == QNetworkProxy::Socks5Proxy
                         ? proxy
                         : QNetworkProxy(QNetworkProxy::NoProxy));
    // Waits for encrypted rather than connected, which comes before the TLS handshake.
    QObject::connect(socket, &QSslSocket::encrypted, socket, send);
    socket->connectToHostEncrypted(url.host(), static_cast<quint16>(url.port(defaultPort)));
  } else if (absoluteForm) {
    // This socket talks to the proxy as its direct peer, so it must not go through another one to
    // get there.
    socket->setProxy(QNetworkProxy::NoProxy);
    QObject::connect(socket, &QSslSocket::connected, socket, send);
    socket->connectToHost(proxy.hostName(), proxy.port());
  } else {
    socket->setProxy(
        proxy.type() == QNetworkProxy::Socks5Proxy ? proxy : QNetworkProxy(QNetworkProxy::NoProxy));
    QObject::connect(socket, &QSslSocket::connected, socket, send);
    socket->connectToHost(url.host(), static_cast<quint16>(url.port(defaultPort)));
  }

  co_await state->done.wait();
  if (socket) {
    // Signals are cut before abort(), so no handler runs again. It also drops the handlers' shared
    // references to the state.
    socket->disconnect();
    socket->abort();
  }
  if (state->failure) {
    throw HttpClientException(*state->failure, std::nullopt, state->failureText);
  }
  Received received;
  received.status = state->reader.status();
  received.reason = state->reader.reason();
  received.headers = state->reader.headers();
  received.body = state->reader.takeBody();
  co_return received;
}

// Takes the first of several equal names, unlike HttpAnswer::header(), which refuses a repeat.
std::optional<QByteArray> firstHeader(const Received& received, const QByteArray& name) {
  for (const auto& [key, value] : received.headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return std::nullopt;
}

// The request for the next address, on the app's redirect policy; a subscription is never
// fetched from https down to http.
QNetworkRequest redirected(const QNetworkRequest& request, const QUrl& target, int status) {
  const QUrl from = request.url();
  panel::checkRedirectTarget(target, status);
  // Checked on each hop, so https to https to http is refused at the second step; going up from
  // http to https is allowed.
  if (from.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https")) {
    throw HttpClientException(HttpFailureType::badResponse, status,
                              "redirect from https to http refused");
  }
  QNetworkRequest next(target);
  // Copies from the previous hop's request, so a header dropped once stays dropped even if a later
  // hop returns to the first host. Only raw headers carry over; other request settings start at
  // their defaults.
  for (const QByteArray& name : request.rawHeaderList()) {
    if (panel::headerFollowsRedirect(name, from, target))
      next.setRawHeader(name, request.rawHeader(name));
  }
  return next;
}

}  // namespace

std::optional<QString> HttpAnswer::header(const QByteArray& name) const {
  std::optional<QString> found;
  for (const auto& [key, value] : headers) {
    // The search goes on after a match, because a second line of the same name in any case must be
    // refused rather than ignored. No match gives nullopt.
    if (key.compare(name, Qt::CaseInsensitive) != 0) continue;
    if (found) {
      throw HttpClientException(
          HttpFailureType::badResponse, status,
          "the answer has more than one \"" + name.toStdString() + "\" header");
    }
    found = QString::fromUtf8(value);
  }
  return found;
}

QCoro::Task<HttpAnswer> httpGet(QNetworkAccessManager& network, QNetworkRequest request,
                                DownloadLimits limits) {
  for (int redirects = 0;; ++redirects) {
    auto once = exchange(network, request, limits);
    // exchange() refers to request and limits by reference, so request may be replaced only after
    // this await.
    Received received = co_await std::move(once);
    const auto location = firstHeader(received, "location");
    // With maxRedirects 2, two redirects are followed and a third falls through to the status
    // test, as does one without a location: an error, or the answer itself under acceptAnyStatus.
    if (panel::isRedirectStatus(received.status) && location && redirects < limits.maxRedirects) {
      const QUrl target = request.url().resolved(QUrl::fromEncoded(*location));
      request = redirected(request, target, received.status);
      continue;
    }
    if (!limits.acceptAnyStatus && (received.status < 200 || received.status > 299)) {
      throw HttpClientException(
          HttpFailureType::badResponse, received.status,
          ("status " + QString::number(received.status) + " " + QString::fromUtf8(received.reason))
              .trimmed()
              .toStdString());
    }
    HttpAnswer answer;
    answer.status = received.status;
    answer.headers = std::move(received.headers);
    answer.body = std::move(received.body);
    co_return answer;
  }
}

}  // namespace nerovik::profiles
