#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/screens/purchase/order_watch.h"

namespace nerovik::purchase {

// The pay-in-the-browser page of crypto methods: opens the gateway's link in the browser and
// watches the order meanwhile.
class BrowserPayPageState {
 public:
  using OpenBrowser = std::function<bool(const QUrl&)>;

  BrowserPayPageState(
      QString tradeNo, std::int64_t amountCents, QString link, std::optional<QString> methodName,
      panel::PanelClient& client, PurchaseHost& host, OpenBrowser openBrowser,
      OrderWatch::Close close, std::function<void()> changed = [] {});

  // Starts polling; run once when the page shows.
  void start() { watch_.startPolling(); }
  void resumed() { watch_.check(); }
  QCoro::Task<> checkOrderStatus() { return watch_.check(); }
  QCoro::Task<> cancelOrder() { return watch_.cancelOrder(); }
  void openInBrowser();
  // "Use another method": closes without a result.
  void useAnotherMethod() { watch_.finish(std::nullopt); }

  // The link is an http or https address with a host.
  bool hasPayLink() const;
  bool opened() const { return opened_; }
  bool checking() const { return watch_.checking(); }
  bool cancelling() const { return watch_.cancelling(); }
  bool finished() const { return watch_.finished(); }
  // "¥16.50".
  QString amountText() const;
  QString methodText() const;
  // "打开浏览器支付"/"Pay in the browser", after the first opening "再次打开浏览器支付"/"Open the
  // browser again".
  QString mainButtonLabel() const;

 private:
  std::int64_t amountCents_;
  QString link_;
  std::optional<QString> methodName_;
  PurchaseHost& host_;
  OpenBrowser openBrowser_;
  std::function<void()> changed_;
  OrderWatch watch_;
  bool opened_ = false;
};

}  // namespace nerovik::purchase
