#pragma once
// The purchase screens as the running app shows them: the Plans and Orders tabs, the buy
// dialog, the confirm-order, payment and activation pages pushed over the shell, and the
// questions the flows ask, all answered by the views through this object.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/panel/pay_switch.h"
#include "app/screens/purchase/browser_pay_page_model.h"
#include "app/screens/purchase/buy_dialog_model.h"
#include "app/screens/purchase/checkout_page_model.h"
#include "app/screens/purchase/gateway_walk.h"
#include "app/screens/purchase/paid_activation_model.h"
#include "app/screens/purchase/payment_page_model.h"
#include "app/screens/purchase/payment_start.h"
#include "app/screens/purchase/purchase_host.h"
#include "app/screens/purchase/purchase_screens.h"
#include "app/screens/purchase/summary_cards_model.h"
#include "app/shell/error_actions.h"
#include "app/shell/external_url.h"
#include "app/ui/ui_app.h"

class QQmlEngine;

namespace nerovik::purchase {

// Made once after the services; the shell reaches it as the context object "purchaseShell",
// the Plans and Orders tabs as "plansScreen" and "ordersScreen".
class PurchaseShell : public QObject,
                      public PurchaseHost,
                      public PaymentPages,
                      private shell::ErrorActionHost {
  Q_OBJECT
  Q_PROPERTY(QObject* buyDialog READ buyDialog NOTIFY changed)
  // The page pushed over the shell: "checkout", "payment", "browser", "activation" or empty.
  Q_PROPERTY(QString page READ page NOTIFY changed)
  Q_PROPERTY(QObject* checkout READ checkout NOTIFY changed)
  Q_PROPERTY(QObject* payment READ payment NOTIFY changed)
  Q_PROPERTY(QObject* browserPay READ browserPay NOTIFY changed)
  Q_PROPERTY(QObject* activation READ activation NOTIFY changed)
  // The open question (title, message, confirmLabel, cancelLabel, danger); empty: none.
  Q_PROPERTY(QVariantMap question READ question NOTIFY changed)
  // The open method sheet (title, heading, amount, rows of key, name, subtitle, icon,
  // selected); empty: none.
  Q_PROPERTY(QVariantMap methodSheet READ methodSheet NOTIFY changed)
  // The details of the order opened on the Orders tab; empty: none.
  Q_PROPERTY(QVariantMap orderDetails READ orderDetails NOTIFY changed)

 public:
  struct Sources {
    panel::PanelClient& client;
    panel::PanelNotifier& session;
    storage::BlobStore& blobs;
    ui::UiApp& ui;
    // The connect switch: a refusal text, none when it connected or disconnected.
    HomePageActions::Toggle toggle;
    std::function<std::map<int, panel::PaySwitch>()> paySplits;
    // Where the site shows an order after a payment in the browser.
    std::function<QString()> siteBase;
    std::function<bool()> wide;
    // The official subscription again after a purchase; none: nothing to refresh.
    std::function<QCoro::Task<>()> refreshSubscription;
    shell::BrowserLaunch browser;
    // Walks payment links; none: the app's own walker with its default limits.
    PaymentLinkResolver* resolver = nullptr;
    // The bootstrap configuration offers a way to reach support; none: it does not.
    std::function<bool()> canContactSupport = {};
  };

  explicit PurchaseShell(Sources sources, QObject* parent = nullptr);
  ~PurchaseShell() override;

  void exposeTo(QQmlEngine& engine);
  PurchaseScreens& screens() { return *screens_; }
  // Home's plan summary cards.
  SummaryCardsModel& summaryCards() { return *summaryCards_; }

  QObject* buyDialog() const { return buyDialog_.data(); }
  QString page() const;
  QObject* checkout() const { return checkout_.data(); }
  QObject* payment() const { return payment_.data(); }
  QObject* browserPay() const { return browserPay_.data(); }
  QObject* activation() const { return activation_.data(); }
  QVariantMap question() const { return question_; }
  QVariantMap methodSheet() const { return methodSheet_; }
  QVariantMap orderDetails() const { return orderDetails_; }

  Q_INVOKABLE void answer(bool confirmed);
  // The method tapped in the sheet; empty: the sheet was closed.
  Q_INVOKABLE void chooseMethod(const QString& key);
  Q_INVOKABLE void closeOrderDetails();
  Q_INVOKABLE void payDetailsOrder();
  Q_INVOKABLE void cancelDetailsOrder();

  // PurchaseHost
  void showToast(const QString& text, bool error) override;
  void showActionToast(const QString& text, const QString& label,
                       std::function<void()> action) override;
  void showActionableError(const QString& text, std::function<void()> retry,
                           bool allowSwitchLine) override;
  void switchToPlans() override;
  QCoro::Task<std::optional<PurchaseChoice>> openBuyDialog(BuyDialogRequest request) override;
  QCoro::Task<bool> showConfirmDialog(ConfirmDialog dialog) override;
  QCoro::Task<bool> showBillConfirmation(const panel::Order& bill, std::int64_t feeCents) override;
  QCoro::Task<std::optional<PaymentMethod>> choosePaymentMethod(PaymentMethodSheet sheet) override;
  PaymentPages& paymentPages() override { return *this; }
  QCoro::Task<> showPaidActivation(QString periodKey, std::int64_t planId,
                                   QString tradeNo) override;
  void openCheckout(const panel::Plan& plan, const PurchaseChoice& choice) override;

  // PaymentPages
  QCoro::Task<std::optional<bool>> openPaymentPage(PaymentPageParams params) override;
  QCoro::Task<std::optional<bool>> openBrowserPayPage(QString tradeNo, std::int64_t amountCents,
                                                      QString link,
                                                      std::optional<QString> methodName) override;
  void launch(const QUrl& url) override;
  bool callerShown() const override;

  // The application came back to the front: the payment pages check their order once.
  void resumed();

 signals:
  void changed();

 private:
  // The language changed: the tabs and the open pages show their texts again.
  void followLanguage();
  // shell::ErrorActionHost: where the error toasts' actions lead.
  bool canContactSupport() const override;
  void contactSupport() override;
  void switchToLinesTab() override;

  void closePages();
  void closeCheckout();
  bool openBrowser(const QUrl& url);
  QCoro::Task<bool> ask(QVariantMap question);

  Sources sources_;
  std::unique_ptr<GatewayWalker> ownResolver_;
  PaymentLinkResolver* resolver_;
  std::unique_ptr<PurchaseScreens> screens_;
  std::unique_ptr<SummaryCardsModel> summaryCards_;
  QPointer<BuyDialogModel> buyDialog_;
  QPointer<CheckoutPageModel> checkout_;
  QPointer<PaymentPageModel> payment_;
  QPointer<BrowserPayPageModel> browserPay_;
  QPointer<PaidActivationModel> activation_;
  // Ends the wait of the flow that opened the activation page (its Back to home does too): a
  // later activation page replacing it calls it.
  std::function<void()> endActivationWait_;
  QVariantMap question_;
  std::function<void(bool)> answer_;
  QVariantMap methodSheet_;
  std::function<void(const QString&)> chooseMethod_;
  QVariantMap orderDetails_;
  QString detailsTradeNo_;
  // The payment under way was started by the confirm-order page (else by the Orders tab).
  bool paymentFromCheckout_ = false;
};

}  // namespace nerovik::purchase
