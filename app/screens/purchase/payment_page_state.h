#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/panel/panel_fwd.h"
#include "app/screens/purchase/order_watch.h"
#include "app/screens/purchase/page_resolution.h"
#include "app/screens/purchase/purchase_host.h"

namespace nerovik::purchase {

// What the payment page is opened with.
struct PaymentPageParams {
  QString tradeNo;
  std::int64_t amountCents = 0;
  // The link or QR content, trimmed.
  QString data;
  // The data is the pay code itself.
  bool isQr = false;
  std::optional<QString> methodName;
  // A payment of this order was started before with another method.
  bool switched = false;
  std::optional<PayApp> app;
};

// The payment page: shows a pay code (found by walking the gateway's link when the checkout
// gave a link), polls the order every 3 seconds and once on every resume, and closes itself
// once: true when the panel reports the order paid (1 or 3), false when it reports it
// cancelled or credited (2 or 4), after a confirmed cancel or when the sign-in is refused.
class PaymentPageState {
 public:
  // Closes the page's route with the result; none: left without one.
  using Close = std::function<void(std::optional<bool>)>;
  // Opens a web page in the browser; true when something took it.
  using OpenBrowser = std::function<bool(const QUrl&)>;

  PaymentPageState(
      PaymentPageParams params, panel::PanelClient& client, PurchaseHost& host,
      PaymentLinkResolver& resolver, OpenBrowser openBrowser, Close close,
      std::function<void()> changed = [] {});
  ~PaymentPageState();
  PaymentPageState(const PaymentPageState&) = delete;
  PaymentPageState& operator=(const PaymentPageState&) = delete;

  // Routes the payment log into the application log, starts polling and, for a web link,
  // resolves it. Run once when the page shows.
  void start();
  // The application came back to the front.
  void resumed() { watch_.check(); }

  QCoro::Task<> checkOrderStatus() { return watch_.check(); }
  QCoro::Task<> switchApp(PayApp app);
  QCoro::Task<> cancelOrder() { return watch_.cancelOrder(); }
  QCoro::Task<> openInBrowser();
  // Puts the link on the clipboard and says so.
  void copyLink();
  // Stops polling and closes without a result.
  void useAnotherMethod() { watch_.leave(); }

  const PaymentPageParams& params() const { return params_; }
  bool checking() const { return watch_.checking(); }
  bool cancelling() const { return watch_.cancelling(); }
  bool finished() const { return watch_.finished(); }
  bool resolving() const { return resolving_; }
  bool switching() const { return switching_; }
  const std::map<PayApp, QString>& codes() const { return codes_; }
  const std::optional<QString>& gatewayMessage() const { return gatewayMessage_; }
  const std::set<PayApp>& offers() const { return offers_; }
  const std::optional<PayApp>& selectedApp() const { return selectedApp_; }

  // What the screen shows.
  // The app whose code is shown, else the one the method names; none: "payment page".
  std::optional<PayApp> payApp() const;
  QString appName() const;
  QString payLabel() const;
  bool hasCode() const { return params_.isQr || !codes_.empty(); }
  bool noCodeYet() const { return !hasCode() && !resolving_; }
  QString currentCode() const;
  std::optional<QString> refusalMessage() const;
  bool showSwitchWarning() const { return params_.switched || switchedApp_; }
  std::vector<PayApp> alternativeApps() const;

 private:
  QCoro::Task<> resolveAll();
  QCoro::Task<> resolveForApp(PayApp app);
  void notify() { changed_(); }

  PaymentPageParams params_;
  panel::PanelClient& client_;
  PurchaseHost& host_;
  PaymentLinkResolver& resolver_;
  OpenBrowser openBrowser_;
  std::function<void()> changed_;
  OrderWatch watch_;
  bool started_ = false;
  bool resolving_ = false;
  bool switching_ = false;
  bool switchedApp_ = false;
  std::map<PayApp, QString> codes_;
  std::optional<QString> gatewayMessage_;
  std::set<PayApp> offers_;
  std::optional<PayApp> selectedApp_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// "支付宝"/"Alipay", "微信"/"WeChat", or "支付页面"/"payment page" without an app.
QString payAppDisplayName(std::optional<PayApp> app);

}  // namespace nerovik::purchase
