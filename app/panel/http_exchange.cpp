/*
 * Sends one HTTP request over Qt's network stack and follows its redirects. sendHttp loops over
 * sendOnce, which performs a single exchange and reports either an answer or the address to go to
 * next; redirect then rewrites the request for the following round. Within an exchange, the
 * reply's signal handlers and the timer share an Exchange object: they note why they abort, and
 * the waiting coroutine turns that note into an exception once the reply has finished.
 */
#include "app/panel/http_exchange.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTcpSocket>
#include <memory>

#include "app/panel/request_signer.h"
#include "app/runtime/event.h"
#include "app/shell/app_errors.h"

namespace nerovik::panel {
namespace {

using shell::HttpClientException;
using shell::HttpFailureType;

// Idle connections to the panel are closed after a minute.
constexpr int kIdleConnectionSeconds = 60;

// Settles errors that Qt reports alike in both phases: a connection closed by the server is a
// connection error while connecting, but unknown afterwards.
enum class Phase { connecting, receiving };

// The state of one exchange on the wire, shared with the reply's signal handlers.
struct Exchange {
  runtime::Event done;
  Phase phase = Phase::connecting;
  // Set before the reply is aborted, as is `tooLarge`; afterwards Qt reports only a cancelled
  // operation, which does not tell the reason.
  std::optional<HttpFailureType> timedOut;
  bool tooLarge = false;
  // 0 means that no timer is running.
  runtime::Clock::TimerId timer = 0;

  void cancelTimer() {
    if (timer != 0) runtime::appClock().cancelTimer(timer);
    timer = 0;
  }
  ~Exchange() { cancelTimer(); }
};

// Replaces the running timer, so one exchange has at most one limit at a time. Without a limit the
// old timer is still cancelled.
void armTimer(const std::shared_ptr<Exchange>& exchange, QPointer<QNetworkReply> reply,
              std::optional<runtime::Millis> limit, HttpFailureType kind) {
  exchange->cancelTimer();
  if (!limit) return;
  // A weak pointer, so that a pending timer does not keep a finished exchange alive.
  std::weak_ptr<Exchange> weak = exchange;
  exchange->timer = runtime::appClock().startTimer(*limit, [weak, reply, kind] {
    auto held = weak.lock();
    if (!held) return;
    // The timer has fired, so its id is cleared before abort() makes the reply finish and the
    // finished handler calls cancelTimer.
    held->timer = 0;
    held->timedOut = kind;
    if (reply) reply->abort();
  });
}

HttpFailureType failureKind(QNetworkReply::NetworkError error, Phase phase) {
  switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
      return HttpFailureType::connectionError;
    case QNetworkReply::RemoteHostClosedError:
      return phase == Phase::connecting ? HttpFailureType::connectionError
                                        : HttpFailureType::unknown;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
      return phase == Phase::connecting ? HttpFailureType::connectionTimeout
                                        : HttpFailureType::receiveTimeout;
    case QNetworkReply::SslHandshakeFailedError:
      return HttpFailureType::badCertificate;
    case QNetworkReply::OperationCanceledError:
      return HttpFailureType::cancel;
    default:
      return HttpFailureType::unknown;
  }
}

QString timeoutMessage(HttpFailureType kind) {
  return kind == HttpFailureType::connectionTimeout ? QStringLiteral("connection timeout")
                                                    : QStringLiteral("receive timeout");
}

// Where the request's connection goes first: the proxy Qt will take for it, else the server.
std::pair<QString, quint16> firstHop(const QUrl& url) {
  // The probe must connect to the same place as the request; with an HTTP proxy that is the proxy,
  // not the server.
  const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
  if (!proxies.isEmpty() && proxies.first().type() == QNetworkProxy::HttpProxy)
    return {proxies.first().hostName(), proxies.first().port()};
  const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
  return {url.host(), static_cast<quint16>(url.port(defaultPort))};
}

struct Attempt {
  HttpResponse response;
  std::optional<QUrl> redirectTo;
};

QCoro::Task<Attempt> sendOnce(QNetworkAccessManager& network, const HttpRequest& request) {
  QNetworkRequest qtRequest(request.url);
  // Qt would otherwise follow redirects itself and carry the identity headers along.
  qtRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
  qtRequest.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute,
                         kIdleConnectionSeconds);
  qtRequest.setTransferTimeout(0);  // our own time-outs run on the app clock
  for (const auto& header : request.headers)
    qtRequest.setRawHeader(header.first, header.second);

  QPointer<QNetworkReply> reply =
      network.sendCustomRequest(qtRequest, request.method, request.body);
  auto exchange = std::make_shared<Exchange>();
  // Each call restarts the receive timer. It runs on the headers and on every arriving piece of
  // the body, so the limit bounds the silence between them, not the whole download: with 10
  // seconds, a body that takes a minute is fine while data keeps coming.
  const auto receiving = [exchange, reply, limit = request.receiveTimeout] {
    exchange->phase = Phase::receiving;
    armTimer(exchange, reply, limit, HttpFailureType::receiveTimeout);
  };
  if (request.connectTimeout) {
    // Qt 6.4 tells nobody when its connection is made (requestSent is not emitted over
    // HTTP/1.1), so a probe connection to the same first hop marks the end of connecting.
    armTimer(exchange, reply, request.connectTimeout, HttpFailureType::connectionTimeout);
    const auto [host, port] = firstHop(request.url);
    auto* probe = new QTcpSocket(reply);
    // The address is already the first hop, so the probe must not go through a proxy again.
    probe->setProxy(QNetworkProxy::NoProxy);
    // A probe that connects after the headers have come must not restart the receive timer. If it
    // never connects, the headers or the connect limit end the phase instead.
    QObject::connect(probe, &QTcpSocket::connected, reply, [probe, receiving] {
      if (!probe->property("answered").toBool()) receiving();
      probe->abort();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, probe,
                     [probe] { probe->setProperty("answered", true); });
    probe->connectToHost(host, port);
  } else {
    // Without a connect limit the receive limit covers connecting as well, and the phase counts as
    // receiving from the start.
    receiving();
  }
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, receiving);
  QObject::connect(reply, &QNetworkReply::readyRead, reply,
                   [exchange, reply, receiving, bound = request.maxBodyBytes] {
                     receiving();
                     // Nothing is read before the reply finishes, so bytesAvailable is the size of
                     // the body so far and an oversized download stops early.
                     if (bound && reply && reply->bytesAvailable() > *bound) {
                       exchange->tooLarge = true;
                       reply->abort();
                     }
                   });
  QObject::connect(reply, &QNetworkReply::finished, reply, [exchange] {
    exchange->cancelTimer();
    exchange->done.set();
  });
  co_await exchange->done.wait();
  // Releases the reply on every way out, exceptions included. Deletion is left to the event loop
  // because a handler of the reply may still be running.
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(
      reply.data(), [](QNetworkReply* r) { r->deleteLater(); });

  // Both notes come before the status: an aborted reply may already have one, and its partial body
  // must not pass as an answer.
  if (exchange->timedOut) {
    throw HttpClientException(*exchange->timedOut, std::nullopt,
                              timeoutMessage(*exchange->timedOut).toStdString());
  }
  if (exchange->tooLarge) {
    throw HttpClientException(HttpFailureType::badResponse, std::nullopt,
                              "response body too large");
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // The status decides, not the reply's error, because Qt also reports an error for answers such
  // as 404, which callers get as a normal response.
  if (!status.isValid()) {
    throw HttpClientException(failureKind(reply->error(), exchange->phase), std::nullopt,
                              reply->errorString().toStdString());
  }

  Attempt attempt;
  attempt.response.status = status.toInt();
  attempt.response.url = reply->url();
  for (const auto& pair : reply->rawHeaderPairs())
    attempt.response.headers.emplace(pair.first.toLower(), pair.second);
  attempt.response.body = reply->readAll();
  // Checks the complete body again, in case its last bytes came without another readyRead. A body
  // of exactly the bound is accepted.
  if (request.maxBodyBytes && attempt.response.body.size() > *request.maxBodyBytes) {
    throw HttpClientException(HttpFailureType::badResponse, attempt.response.status,
                              "response body too large");
  }
  const QByteArray location = reply->rawHeader("Location");
  // A redirect status without a Location is handed back as an ordinary answer.
  if (isRedirectStatus(attempt.response.status) && !location.isEmpty()) {
    attempt.redirectTo = request.url.resolved(QUrl::fromEncoded(location));
  }
  co_return attempt;
}

// Moves `request` to `target`: a 303 (and a 301/302 after a POST) turns into a GET without a
// body; a change of host, or from https to http, leaves the client's identity behind.
void redirect(HttpRequest& request, int status, const QUrl& target) {
  // Must run before the address is replaced, since it compares the old one with the target.
  std::erase_if(request.headers, [&request, &target](const auto& header) {
    return !headerFollowsRedirect(header.first, request.url, target);
  });
  // 307 and 308 keep the method and the body.
  if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
    request.method = "GET";
    request.body.clear();
  }
  request.url = target;
}

}  // namespace

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Runs before a redirect is followed, because Qt's network manager also opens other schemes, such
// as file.
void checkRedirectTarget(const QUrl& target, int status) {
  if (!target.isValid() ||
      (target.scheme() != QLatin1String("http") && target.scheme() != QLatin1String("https"))) {
    throw HttpClientException(HttpFailureType::badResponse, status,
                              "redirect to an unsupported address");
  }
}

// A header that is not part of the identity, such as Accept, follows everywhere.
bool headerFollowsRedirect(const QByteArray& name, const QUrl& from, const QUrl& to) {
  const bool otherHost = to.host().compare(from.host(), Qt::CaseInsensitive) != 0;
  const bool downgrade =
      from.scheme() == QLatin1String("https") && to.scheme() != QLatin1String("https");
  return !(otherHost || downgrade) || !isClientIdentityHeader(QString::fromLatin1(name));
}

std::vector<QByteArray> HttpResponse::headerValues(const QByteArray& lowerName) const {
  std::vector<QByteArray> values;
  // Entries with equal keys keep their insertion order. The lookup is case-sensitive, so
  // `lowerName` must be in lower case.
  auto range = headers.equal_range(lowerName);
  for (auto it = range.first; it != range.second; ++it)
    values.push_back(it->second);
  return values;
}

QCoro::Task<HttpResponse> sendHttp(QNetworkAccessManager& network, HttpRequest request) {
  for (int redirects = 0;; ++redirects) {
    auto task = sendOnce(network, request);
    Attempt attempt = co_await std::move(task);
    if (!attempt.redirectTo) co_return std::move(attempt.response);
    const QUrl& target = *attempt.redirectTo;
    checkRedirectTarget(target, attempt.response.status);
    // With a limit of 3, three redirects are followed and a fourth redirect answer throws, after
    // four requests in all.
    if (redirects >= request.maxRedirects) {
      throw HttpClientException(HttpFailureType::badResponse, attempt.response.status,
                                "too many redirects");
    }
    redirect(request, attempt.response.status, target);
  }
}

}  // namespace nerovik::panel
