/*
 * Follows a payment link through redirects, pages and forms until the analysis finds an answer or
 * a limit ends the walk. GatewayWalker gives each resolution its own session with cookies, network
 * client and deadline. Within it, walk() fetches a hop, has the page analysed on a worker and
 * moves on to the hop the analysis names. Waits are awaitable objects that register a cancel
 * function with the shared WalkControl, so one timer can end whichever is pending. Failures travel
 * as exceptions up to resolveFor, which logs them and returns an empty result.
 */
#include "app/screens/purchase/gateway_walk.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <coroutine>
#include <functional>
#include <memory>
#include <stdexcept>

#include "app/runtime/worker.h"
#include "app/screens/purchase/page_analysis.h"
#include "app/screens/purchase/pay_links.h"
#include "app/screens/purchase/pay_log.h"

namespace nerovik::purchase {
namespace {

// A walk that cannot go on; `kind` names the failure in the log line.
class WalkFailure : public std::runtime_error {
 public:
  explicit WalkFailure(const char* kind) : std::runtime_error(kind) {}
};
// A type of its own, so that resolveFor can tell the deadline of the whole walk from the failure
// of a single step.
class WalkTimedOut : public std::runtime_error {
 public:
  WalkTimedOut() : std::runtime_error("timed out") {}
};

// The walk's deadline cancels whatever the walk waits for at that moment.
struct WalkControl {
  bool timedOut = false;
  // Set when a wait begins and emptied when it resumes. Between waits it is empty, and the flag
  // alone tells the walk that it is late.
  std::function<void()> cancelCurrent;
};

// Resumes from the event loop and not from inside the caller. The coroutine may destroy the reply
// whose signal is being handled, and a wait may complete before await_suspend has returned.
void resumeLater(std::coroutine_handle<> waiter) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

// Waits for a reply, keeping at most `cap` bytes of its body: the chunk that reaches the cap is
// cut, and the wait ends there.
class ReplyWait {
 public:
  // Shared by the signal handlers, the cancel function and the awaiting coroutine, so it stays
  // valid whichever of them lets go last.
  struct State {
    QNetworkReply* reply = nullptr;
    qint64 cap = 0;
    QByteArray body;
    bool capped = false;
    bool timedOut = false;
    bool done = false;
    std::coroutine_handle<> waiter;
    QMetaObject::Connection ready;
    QMetaObject::Connection finished;
    QTimer* timer = nullptr;

    void take() {
      if (done) return;
      const QByteArray chunk = reply->readAll();
      // With a cap of 100 and 90 bytes held, a chunk of 30 adds only 10. The body then equals the
      // cap, which counts as capped and ends the wait.
      const qint64 room = cap - body.size();
      body.append(chunk.left(room));
      if (body.size() >= cap) {
        capped = true;
        complete();
      }
    }
    void complete() {
      // The end of the reply, the cap, the timer and the walk's deadline can all lead here. The
      // first one wins, because a coroutine may be resumed only once per wait.
      if (done) return;
      done = true;
      QObject::disconnect(ready);
      QObject::disconnect(finished);
      if (timer) timer->stop();
      if (waiter) resumeLater(waiter);
    }
  };

  ReplyWait(QNetworkReply* reply, qint64 cap, std::chrono::milliseconds limit, WalkControl& control)
      : state_(std::make_shared<State>()), limit_(limit), control_(control) {
    state_->reply = reply;
    state_->cap = cap;
  }
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) {
    auto state = state_;
    state->waiter = waiter;
    QNetworkReply* reply = state->reply;
    state->ready =
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [state] { state->take(); });
    state->finished = QObject::connect(reply, &QNetworkReply::finished, reply, [state] {
      state->take();
      state->complete();
    });
    // A child of the reply, so it is deleted with it.
    state->timer = new QTimer(reply);
    state->timer->setSingleShot(true);
    QObject::connect(state->timer, &QTimer::timeout, reply, [state] {
      state->timedOut = true;
      state->complete();
    });
    // Runs once for the whole response and is not restarted by arriving data.
    state->timer->start(limit_);
    control_.cancelCurrent = [state] { state->complete(); };
    // A reply that finished before the handlers were connected sends no further signal, so it is
    // completed by hand.
    if (reply->isFinished()) {
      state->take();
      state->complete();
    }
  }
  std::shared_ptr<State> await_resume() {
    control_.cancelCurrent = {};
    return state_;
  }

 private:
  std::shared_ptr<State> state_;
  std::chrono::milliseconds limit_;
  WalkControl& control_;
};

// Looks a host name up; cancelled by the walk's deadline.
class HostLookup {
 public:
  struct State {
    QHostInfo info;
    int id = -1;
    bool done = false;
    std::coroutine_handle<> waiter;
  };

  HostLookup(QString host, WalkControl& control)
      : host_(std::move(host)), state_(std::make_shared<State>()), control_(control) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) {
    auto state = state_;
    state->waiter = waiter;
    state->id =
        QHostInfo::lookupHost(host_, QCoreApplication::instance(), [state](const QHostInfo& info) {
          if (state->done) return;
          state->done = true;
          state->info = info;
          resumeLater(state->waiter);
        });
    control_.cancelCurrent = [state] {
      if (state->done) return;
      state->done = true;
      // `done` is set first, so a callback that still arrives after the abort does nothing.
      QHostInfo::abortHostLookup(state->id);
      resumeLater(state->waiter);
    };
  }
  // A cancelled lookup gives an empty list, just like an unknown host; the caller checks the
  // deadline first to tell them apart.
  QList<QHostAddress> await_resume() {
    control_.cancelCurrent = {};
    return state_->info.addresses();
  }

 private:
  QString host_;
  std::shared_ptr<State> state_;
  WalkControl& control_;
};

// `appRedirect` is set when a redirect leads to a scheme other than http or https; `url` is then
// the page that sent it and `body` is empty.
struct HopResult {
  QUrl url;
  QString body;
  std::optional<QString> appRedirect;
};

// One resolution's client, jar and deadline.
class WalkSession {
 public:
  WalkSession(const WalkLimits& limits, const WalkAddressPolicy& policy)
      : limits_(limits), policy_(policy) {
    // A jar that keeps each cookie to the host (or domain) that set it.
    network_.setCookieJar(new QNetworkCookieJar(&network_));
    // Redirects are followed by fetchHop itself, so that each target goes through checkAddress
    // before it is requested.
    network_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  }

  WalkControl& control() { return control_; }
  const WalkLimits& limits() const { return limits_; }

  // To be called after a wait: a cancelled wait resumes normally, with an incomplete result, and
  // only this turns it into an exception.
  void throwIfLate() const {
    if (control_.timedOut) throw WalkTimedOut();
  }

  // Refuses a URL whose host is an internal address or resolves to one. Hosts listed in the policy
  // pass without a lookup.
  QCoro::Task<> checkAddress(const QUrl& url) {
    const QString host = url.host().toLower();
    const int port = url.port(url.scheme().toLower() == u"https" ? 443 : 80);
    if (policy_.allowed.count(host + u':' + QString::number(port))) co_return;
    if (host.isEmpty()) throw WalkFailure("NoHost");
    QHostAddress literal;
    if (literal.setAddress(host)) {
      if (isInternalAddress(host)) throw WalkFailure("InternalAddress");
      co_return;
    }
    HostLookup lookup(host, control_);
    const QList<QHostAddress> addresses = co_await lookup;
    // Must come before the test for an empty list, or a late walk would be logged as an unknown
    // host.
    throwIfLate();
    if (addresses.isEmpty()) throw WalkFailure("HostNotFound");
    // One internal address among several is enough to refuse the host.
    for (const QHostAddress& address : addresses)
      if (isInternalAddress(address.toString())) throw WalkFailure("InternalAddress");
  }

  // Requests a URL and follows its HTTP redirects until a page arrives, an app link is met or the
  // request limit is used up. With a limit of 3, a third answer that redirects again gives its
  // target with an empty body and no failure.
  QCoro::Task<HopResult> fetchHop(QUrl url, QString method, FormFields form) {
    for (int request = 0; request < limits_.requests; ++request) {
      auto checking = checkAddress(url);
      co_await std::move(checking);
      QNetworkRequest outgoing(url);
      outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                            QNetworkRequest::ManualRedirectPolicy);
      // Qt applies this limit to a stretch without any transferred bytes, while the timer in
      // ReplyWait bounds the whole response.
      outgoing.setTransferTimeout(static_cast<int>(limits_.connect.count()));
      outgoing.setHeader(
          QNetworkRequest::UserAgentHeader,
          QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                         "(KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36"));
      outgoing.setRawHeader("accept",
                            "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
      outgoing.setRawHeader("accept-language", "zh-CN,zh;q=0.9");
      QNetworkReply* reply = nullptr;
      if (method == u"POST" && !form.empty()) {
        outgoing.setHeader(QNetworkRequest::ContentTypeHeader,
                           QStringLiteral("application/x-www-form-urlencoded"));
        reply = network_.post(outgoing, encodeFormFields(form).toUtf8());
      } else {
        reply = network_.sendCustomRequest(outgoing, method.toUtf8());
      }
      // Aborts on each way out of this pass, exceptions and a capped body included, so no transfer
      // goes on unread. The body stays available because it lives in the wait's shared state.
      std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) {
        r->abort();
        r->deleteLater();
      });
      ReplyWait waiting(reply, limits_.bodyBytes, limits_.response, control_);
      const auto answer = co_await waiting;
      throwIfLate();
      if (answer->timedOut) throw WalkFailure("ResponseTimeout");
      const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      // Without a status no HTTP answer arrived at all; an error status such as 404 does have one,
      // and its page is analysed like others.
      if (!status.isValid()) throw WalkFailure("NetworkError");
      int locations = 0;
      QByteArray location;
      for (const auto& [name, value] : reply->rawHeaderPairs()) {
        if (name.compare("location", Qt::CaseInsensitive) != 0) continue;
        ++locations;
        location = value;
      }
      // Several targets leave no single way to go on, so the walk ends here.
      if (locations > 1) throw WalkFailure("TooManyLocations");
      const int code = status.toInt();
      const bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
      if (!redirect || locations == 0)
        co_return HopResult{url, QString::fromUtf8(answer->body), {}};
      const QUrl target = url.resolved(QUrl(QString::fromUtf8(location)));
      const QString scheme = target.scheme().toLower();
      if (scheme != u"http" && scheme != u"https")
        co_return HopResult{url, QString(), target.toString(QUrl::FullyEncoded)};
      url = target;
      method = QStringLiteral("GET");
      form.clear();
    }
    co_return HopResult{url, QString(), {}};
  }

 private:
  WalkLimits limits_;
  WalkAddressPolicy policy_;
  QNetworkAccessManager network_;
  WalkControl control_;
};

// The analysis only collects its log lines; they are written here, back in the walk's own
// coroutine.
void flush(const QStringList& lines) {
  for (const QString& line : lines)
    payLog(line);
}

// Runs the loop of fetch, analysis and next hop. It returns an empty resolution for a link that is
// not a web link or for too many hops, and throws on the failures below it.
QCoro::Task<PageResolution> walk(QString link, std::optional<PayApp> app, WalkSession& session) {
  const QString trimmed = link.trimmed();
  if (!isWebLink(trimmed)) {
    payLog(walkTag(app) + QStringLiteral("not a web link"));
    co_return PageResolution{};
  }
  QStringList lines;
  // A link that already holds the answer needs no request.
  if (auto direct = directCode(trimmed, app, lines)) {
    flush(lines);
    co_return *direct;
  }
  QUrl url(trimmed);
  payLog(walkTag(app) + QStringLiteral("start ") + linkForLog(url));
  QString method = QStringLiteral("GET");
  FormFields form;
  // Once a hop has offered the cashier's choice this stays true, and later pages are analysed with
  // that knowledge.
  bool cashierMet = false;
  for (int hop = 0;; ++hop) {
    // Tested before fetching, so a limit of 5 allows five fetches; each may itself make several
    // requests for redirects.
    if (hop == session.limits().hops) {
      payLog(walkTag(app) + QStringLiteral("step3 fallback: too many hops"));
      co_return PageResolution{};
    }
    auto fetching = session.fetchHop(url, method, form);
    const HopResult reached = co_await std::move(fetching);
    WalkStep step;
    if (reached.appRedirect) {
      step = analyseRedirect(reached.url, *reached.appRedirect, app);
    } else {
      auto analysing =
          runtime::runOnWorker(QStringLiteral("payment page"), [reached, app, cashierMet] {
            return analysePage(reached.url, reached.body, app, cashierMet);
          });
      step = co_await std::move(analysing);
      // The deadline has no cancel function for the worker, so it is noticed only once the
      // analysis is done.
      session.throwIfLate();
    }
    flush(step.log);
    if (step.answer) co_return *step.answer;
    cashierMet = cashierMet || step.cashierChoice;
    // The next hop can itself be the answer, in which case it is not fetched. A step without an
    // answer must name a hop, since it is dereferenced here.
    const WalkStep checked = checkHop(reached.url, *step.hop, app);
    flush(checked.log);
    if (checked.answer) co_return *checked.answer;
    url = step.hop->url;
    method = step.hop->method;
    form = step.hop->form;
  }
}

}  // namespace

// Text that is not an IP address gives false, so host names have to be resolved before they are
// tested.
bool isInternalAddress(const QString& text) {
  QHostAddress address(text);
  if (address.isNull()) return false;
  bool mapped = false;
  const quint32 v4 = address.toIPv4Address(&mapped);
  if (mapped && address.protocol() == QAbstractSocket::IPv6Protocol) address = QHostAddress(v4);
  if (address.isLoopback() || address.isLinkLocal() || address.isSiteLocal() ||
      address.isUniqueLocalUnicast() || address == QHostAddress::AnyIPv4 ||
      address == QHostAddress::AnyIPv6 || address.isMulticast() || address.isBroadcast())
    return true;
  for (const char* range :
       {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10", "0.0.0.0/8"}) {
    if (address.isInSubnet(QHostAddress::parseSubnet(QString::fromLatin1(range)))) return true;
  }
  return false;
}

GatewayWalker::GatewayWalker(WalkLimits limits, WalkAddressPolicy policy)
    : limits_(std::move(limits)), policy_(std::move(policy)) {}

// Walks the link once under the overall deadline. Failures derived from std::exception become a
// log line and an empty resolution, so callers see no difference between a failed walk and one
// that found nothing.
QCoro::Task<PageResolution> GatewayWalker::resolveFor(QString link, std::optional<PayApp> app) {
  auto session = std::make_unique<WalkSession>(limits_, policy_);
  WalkControl& control = session->control();
  QTimer deadline;
  deadline.setSingleShot(true);
  // The flag is set before the wait is cancelled, so the resumed coroutine finds it in
  // throwIfLate.
  QObject::connect(&deadline, &QTimer::timeout, [&control] {
    control.timedOut = true;
    if (control.cancelCurrent) control.cancelCurrent();
  });
  deadline.start(limits_.walk);
  PageResolution found;
  try {
    auto walking = walk(link, app, *session);
    found = co_await std::move(walking);
  } catch (const WalkTimedOut&) {
    payLog(walkTag(app) + QStringLiteral("step3 fallback: timed out"));
  } catch (const WalkFailure& failure) {
    payLog(walkTag(app) + QStringLiteral("step3 fallback: ") + QString::fromLatin1(failure.what()));
  } catch (const std::exception&) {
    payLog(walkTag(app) + QStringLiteral("step3 fallback: Error"));
  }
  // The timer's handler refers to the session's control, so it is stopped before the session is
  // destroyed.
  deadline.stop();
  // Dropped at once, open connections with it.
  session.reset();
  co_return found;
}

// Walks twice: first without an app to learn which ones the page offers, then for the one chosen.
// The result has one element in either case.
QCoro::Task<std::vector<AppResolution>> GatewayWalker::resolveAll(QString link,
                                                                  std::optional<PayApp> preferred) {
  auto first = resolveFor(link, std::nullopt);
  PageResolution any = co_await std::move(first);
  if (any.offers.empty()) co_return std::vector<AppResolution>{{std::nullopt, any}};
  // Alipay is the default when offered, otherwise WeChat; the preferred app replaces either if the
  // page offers it.
  PayApp chosen = any.offers.count(PayApp::alipay) ? PayApp::alipay : PayApp::wechat;
  if (preferred && any.offers.count(*preferred)) chosen = *preferred;
  auto second = resolveFor(link, chosen);
  PageResolution forApp = co_await std::move(second);
  // The second walk looked for one app only, so the offers of the first are kept.
  forApp.offers = any.offers;
  co_return std::vector<AppResolution>{{chosen, forApp}};
}

}  // namespace nerovik::purchase
