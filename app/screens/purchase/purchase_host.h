#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "app/panel/panel_records.h"
#include "app/screens/purchase/purchase_records.h"

namespace nerovik::purchase {

// What the buy dialog is opened with.
struct BuyDialogRequest {
  panel::Plan plan;
  std::vector<panel::PlanPrice> forSale;
  panel::PlanPrice selected;
  std::int64_t currentPlanId = 0;
};

// The user's choice in the buy dialog.
struct PurchaseChoice {
  panel::PlanPrice price;
  std::optional<QString> couponCode;
  std::optional<Coupon> coupon;
};

// A confirmation with Cancel and a confirm button.
struct ConfirmDialog {
  QString title;
  QString icon;
  QString message;
  QString confirmLabel;
  bool danger = false;
};

// The payment-method sheet of an existing order: a heading, the amount and one row per method.
struct PaymentMethodSheet {
  struct Row {
    PaymentMethod method;
    QString subtitle;
    QString icon;
    bool selected = false;
  };
  QString title;
  QString heading;
  QString amount;
  std::vector<Row> rows;
};

class PaymentPages;

// The screens' side of the purchase flows: toasts, tabs and pages, supplied by the shell.
class PurchaseHost {
 public:
  virtual ~PurchaseHost() = default;
  virtual void showToast(const QString& text, bool error) = 0;
  // A 6-second error toast with one button; it replaces whatever toast is shown.
  virtual void showActionToast(const QString& text, const QString& label,
                               std::function<void()> action) = 0;
  // A failure with the recovery actions the error classifier offers for it (retry, switch line,
  // contact support), or a plain error toast when it offers none.
  virtual void showActionableError(const QString& text, std::function<void()> retry,
                                   bool allowSwitchLine) = 0;
  // Switches the shell to the Plans tab (closing pages pushed over it).
  virtual void switchToPlans() = 0;
  // The buy dialog; none when it was closed without a choice.
  virtual QCoro::Task<std::optional<PurchaseChoice>> openBuyDialog(BuyDialogRequest request) = 0;
  // True only when the user pressed the confirm button.
  virtual QCoro::Task<bool> showConfirmDialog(ConfirmDialog dialog) = 0;
  // The saved order's bill as the panel settled it, with the method's fee on it; true only when
  // the user confirmed it.
  virtual QCoro::Task<bool> showBillConfirmation(const panel::Order& bill,
                                                 std::int64_t feeCents) = 0;
  // The method the user tapped; none when the sheet was closed.
  virtual QCoro::Task<std::optional<PaymentMethod>> choosePaymentMethod(
      PaymentMethodSheet sheet) = 0;
  // The payment pages over the current screen.
  virtual PaymentPages& paymentPages() = 0;
  // Closes the pushed pages and shows the activation page; done when it is closed.
  virtual QCoro::Task<> showPaidActivation(QString periodKey, std::int64_t planId,
                                           QString tradeNo) = 0;
  // The confirm-order page for the choice.
  virtual void openCheckout(const panel::Plan& plan, const PurchaseChoice& choice) = 0;
};

}  // namespace nerovik::purchase
