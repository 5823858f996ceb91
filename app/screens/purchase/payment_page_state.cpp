/*
 * Drives the payment page of one order: it starts polling for the payment, looks up the scannable
 * code behind a payment link and lets the user switch apps. The lookups are coroutines that fill
 * codes_, selectedApp_ and gatewayMessage_ and then call notify(); the getters derive what to show
 * from these fields. Polling and the first lookup begin with start(), not with construction.
 */
#include "app/screens/purchase/payment_page_state.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>
#include <exception>
#include <utility>

#include "app/screens/purchase/checkout_state.h"
#include "app/screens/purchase/pay_links.h"
#include "app/screens/purchase/pay_log.h"
#include "app/screens/purchase/purchase_requests.h"
#include "app/shell/app_log.h"
#include "app/shell/ui_language.h"

namespace nerovik::purchase {
namespace {

using shell::pickText;

}  // namespace

QString payAppDisplayName(std::optional<PayApp> app) {
  if (!app) return pickText(QStringLiteral("支付页面"), QStringLiteral("payment page"));
  return *app == PayApp::alipay ? pickText(QStringLiteral("支付宝"), QStringLiteral("Alipay"))
                                : pickText(QStringLiteral("微信"), QStringLiteral("WeChat"));
}

// The params argument has been moved from by the time watch_ is built, so tradeNo is read from
// params_, which must be declared before watch_.
PaymentPageState::PaymentPageState(PaymentPageParams params, panel::PanelClient& client,
                                   PurchaseHost& host, PaymentLinkResolver& resolver,
                                   OpenBrowser openBrowser, Close close,
                                   std::function<void()> changed)
    : params_(std::move(params)),
      client_(client),
      host_(host),
      resolver_(resolver),
      openBrowser_(std::move(openBrowser)),
      changed_(std::move(changed)),
      watch_(params_.tradeNo, client, host, std::move(close), [this] { notify(); }) {}

// A suspended coroutine can outlive the page; through its own copy of alive_ it sees this flag and
// returns before touching a member.
PaymentPageState::~PaymentPageState() {
  *alive_ = false;
}

void PaymentPageState::start() {
  if (started_) return;
  started_ = true;
  setPayLogSink([](const QString& line) { shell::AppLog::log(QStringLiteral("pay: ") + line); });
  // Polling starts ahead of the early return because an order whose data is already a QR code
  // needs no lookup but still has to be confirmed.
  watch_.startPolling();
  if (params_.isQr || !isWebLink(params_.data)) return;
  if (params_.app)
    resolveForApp(*params_.app);
  else
    resolveAll();
}

QCoro::Task<> PaymentPageState::resolveAll() {
  auto alive = alive_;
  resolving_ = true;
  notify();
  auto resolving = resolver_.resolveAll(params_.data, std::nullopt);
  const std::vector<AppResolution> answers = co_await std::move(resolving);
  if (!*alive) co_return;
  // The first code with a known app wins, the first message is kept, and later non-empty offers
  // replace earlier ones. If Alipay answers with a message and WeChat then with a code,
  // selectedApp_ moves from alipay to wechat and refusalMessage() hides the stored message.
  for (const AppResolution& answer : answers) {
    const PageResolution& found = answer.resolution;
    if (!found.offers.empty()) offers_ = found.offers;
    std::optional<PayApp> app;
    if (found.code) {
      // The code's own content is believed first, then the page, then the app asked for, and last
      // the order's method.
      app = payAppOfCode(*found.code);
      if (!app) app = found.app;
      if (!app) app = answer.app;
      if (!app) app = payAppForMethod(params_.app, params_.methodName, params_.data);
    }
    if (found.code && app && codes_.empty()) {
      codes_[*app] = *found.code;
      selectedApp_ = app;
    } else if (found.message) {
      if (!selectedApp_) selectedApp_ = answer.app;
      if (!gatewayMessage_) gatewayMessage_ = found.message;
    }
  }
  resolving_ = false;
  notify();
}

QCoro::Task<> PaymentPageState::resolveForApp(PayApp app) {
  auto alive = alive_;
  resolving_ = true;
  notify();
  auto resolving = resolver_.resolveFor(params_.data, app);
  const PageResolution found = co_await std::move(resolving);
  if (!*alive) co_return;
  resolving_ = false;
  selectedApp_ = app;
  // Without a message gatewayMessage_ stays empty, so the page shows a missing code rather than a
  // refusal.
  if (found.code)
    codes_[app] = *found.code;
  else
    gatewayMessage_ = found.message;
  notify();
}

QCoro::Task<> PaymentPageState::switchApp(PayApp app) {
  if (switching_ || resolving_) co_return;
  auto alive = alive_;
  // Set before the first wait, so a second press during the paid check or the dialog returns at
  // once.
  switching_ = true;
  notify();
  auto checking = isOrderPaid(client_, params_.tradeNo);
  const bool paid = co_await std::move(checking);
  if (!*alive) co_return;
  // An order that is already paid finishes here, before the user is offered another code to pay.
  if (paid) {
    switching_ = false;
    watch_.finish(true);
    co_return;
  }
  auto asking = host_.showConfirmDialog(confirmPaymentSwitch());
  const bool confirmed = co_await std::move(asking);
  if (!*alive) co_return;
  // The order can be finished while the dialog is open, so a confirmation alone is not enough to
  // go on.
  if (!confirmed || watch_.finished()) {
    switching_ = false;
    notify();
    co_return;
  }
  resolving_ = true;
  // The old code goes before the lookup, so a failed one leaves no code of the previous app on
  // show. switchedApp_ stays set either way.
  codes_.clear();
  gatewayMessage_.reset();
  switchedApp_ = true;
  notify();
  auto resolving = resolver_.resolveFor(params_.data, app);
  const PageResolution found = co_await std::move(resolving);
  if (!*alive) co_return;
  switching_ = false;
  resolving_ = false;
  selectedApp_ = app;
  if (found.code) {
    // The code is filed under the app it belongs to, while selectedApp_ keeps the one asked for.
    // If WeChat was asked for and an Alipay code came, payApp() is alipay and alternativeApps()
    // lists neither.
    std::optional<PayApp> codeApp = payAppOfCode(*found.code);
    if (!codeApp) codeApp = found.app;
    codes_[codeApp.value_or(app)] = *found.code;
  } else {
    gatewayMessage_ = found.message;
  }
  notify();
}

QCoro::Task<> PaymentPageState::openInBrowser() {
  const QUrl url(params_.data, QUrl::StrictMode);
  const bool web = isWebLink(params_.data) && !url.host().isEmpty();
  const bool opened = web && openBrowser_ && openBrowser_(url);
  if (opened)
    host_.showToast(pickText(QStringLiteral("已在浏览器打开，支付完成后这里会自动更新"),
                             QStringLiteral("Opened in your browser; this page updates "
                                            "automatically after payment")),
                    false);
  else
    host_.showToast(
        pickText(QStringLiteral("无法打开浏览器"), QStringLiteral("Cannot open the browser")),
        true);
  // Nothing is awaited; this statement is what makes the function a coroutine.
  co_return;
}

// Copies the order's original link even after a code was found, so the text can differ from what
// the QR picture holds.
void PaymentPageState::copyLink() {
  // Without a GUI application (tests of the logic) there is no clipboard to fill.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    QGuiApplication::clipboard()->setText(params_.data);
  host_.showToast(pickText(QStringLiteral("已复制支付链接"), QStringLiteral("Payment link copied")),
                  false);
}

std::optional<PayApp> PaymentPageState::payApp() const {
  // resolveAll() adds a code only while codes_ is empty and switchApp() clears it first, so the
  // first entry is the current code. Its app overrides the one the order's method suggests.
  if (!codes_.empty()) return codes_.begin()->first;
  return payAppForMethod(params_.app, params_.methodName, params_.data);
}

QString PaymentPageState::appName() const {
  return payAppDisplayName(payApp());
}

QString PaymentPageState::payLabel() const {
  const std::optional<PayApp> app = payApp();
  if (app == PayApp::alipay) return pickText(QStringLiteral("支付宝"), QStringLiteral("Alipay"));
  if (app == PayApp::wechat)
    return pickText(QStringLiteral("微信支付"), QStringLiteral("WeChat Pay"));
  if (params_.methodName && !params_.methodName->isEmpty()) return *params_.methodName;
  return pickText(QStringLiteral("支付页面"), QStringLiteral("payment page"));
}

QString PaymentPageState::currentCode() const {
  return codes_.empty() ? params_.data : codes_.begin()->second;
}

std::optional<QString> PaymentPageState::refusalMessage() const {
  // A message from one app must not hide a code that another app supplied.
  if (!codes_.empty() || params_.isQr) return std::nullopt;
  return gatewayMessage_;
}

std::vector<PayApp> PaymentPageState::alternativeApps() const {
  std::vector<PayApp> apps;
  // With both apps offered and an Alipay code on show, this yields WeChat alone. After a failed
  // switch to WeChat, selectedApp_ excludes WeChat and Alipay is offered again.
  for (PayApp app : {PayApp::alipay, PayApp::wechat})
    if (offers_.count(app) && selectedApp_ != app && !codes_.count(app)) apps.push_back(app);
  return apps;
}

}  // namespace nerovik::purchase
