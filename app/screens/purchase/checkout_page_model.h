#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

#include "app/screens/purchase/checkout_state.h"

namespace nerovik::purchase {

// The confirm-order page's texts and actions for its view; the logic is CheckoutState's.
// `close` is called when the page asks to be closed (its back button).
class CheckoutPageModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString planName READ planName CONSTANT)
  Q_PROPERTY(QString periodText READ periodText CONSTANT)
  // One map per method: key, name, subtitle, icon, selected.
  Q_PROPERTY(QVariantList methods READ methods NOTIFY changed)
  Q_PROPERTY(bool methodsLoading READ methodsLoading NOTIFY changed)
  Q_PROPERTY(bool methodsFailed READ methodsFailed NOTIFY changed)
  Q_PROPERTY(QString couponText READ couponText NOTIFY changed)
  // "优惠码 SAVE5 · 立减"; empty without an applied coupon.
  Q_PROPERTY(QString appliedCoupon READ appliedCoupon NOTIFY changed)
  Q_PROPERTY(bool couponBusy READ couponBusy NOTIFY changed)
  // The price lines: label, amount, tone ("normal", "credit", "muted").
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(QString struckSubtotal READ struckSubtotal NOTIFY changed)
  Q_PROPERTY(QString amountToPay READ amountToPay NOTIFY changed)
  Q_PROPERTY(QString payLabel READ payLabel NOTIFY changed)
  Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
  // Fixed texts: title, method, coupon, couponHint, apply, remove, total, noMethods, retry.
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

 public:
  using Make = std::function<std::unique_ptr<CheckoutState>(std::function<void()> changed)>;

  CheckoutPageModel(Make make, std::function<void()> close, bool wide, QObject* parent = nullptr);
  ~CheckoutPageModel() override;

  CheckoutState& state() { return *state_; }

  QString planName() const { return state_->plan().name; }
  QString periodText() const;
  QVariantList methods() const;
  bool methodsLoading() const { return state_->methodsLoading(); }
  bool methodsFailed() const { return state_->methodsFailed(); }
  QString couponText() const { return state_->couponText(); }
  QString appliedCoupon() const;
  bool couponBusy() const { return state_->couponBusy(); }
  QVariantList rows() const;
  QString struckSubtotal() const;
  QString amountToPay() const;
  QString payLabel() const;
  bool submitting() const { return state_->submitting(); }
  QVariantMap texts() const;

  Q_INVOKABLE void selectMethod(const QString& key);
  Q_INVOKABLE void editCoupon(const QString& text);
  Q_INVOKABLE void applyCoupon();
  Q_INVOKABLE void removeCoupon();
  Q_INVOKABLE void reloadMethods();
  Q_INVOKABLE void pay();
  Q_INVOKABLE void close();

 signals:
  void changed();

 private:
  std::unique_ptr<CheckoutState> state_;
  std::function<void()> close_;
  bool wide_;
};

}  // namespace nerovik::purchase
