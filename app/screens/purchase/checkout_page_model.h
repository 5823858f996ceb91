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
  // The plan's name with "plan", and the period with its months.
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString periodText READ periodText CONSTANT)
  // The summary's facts: label, value (traffic, devices when limited, when it starts).
  Q_PROPERTY(QVariantList facts READ facts CONSTANT)
  // One map per method: key, name, subtitle, icon, selected.
  Q_PROPERTY(QVariantList methods READ methods NOTIFY changed)
  // What the method section shows: "loading", "failed", "empty", "list" or "balance" (nothing
  // is left to pay).
  Q_PROPERTY(QString methodSection READ methodSection NOTIFY changed)
  // The coupon field's text.
  Q_PROPERTY(QString couponText READ couponText NOTIFY changed)
  // "优惠码 SAVE5 · 立减"; empty without an applied coupon.
  Q_PROPERTY(QString appliedCoupon READ appliedCoupon NOTIFY changed)
  Q_PROPERTY(bool couponBusy READ couponBusy NOTIFY changed)
  // The coupon field takes input.
  Q_PROPERTY(bool couponEditable READ couponEditable NOTIFY changed)
  // The close button beside an applied coupon: shown until a payment started, enabled while
  // nothing runs.
  Q_PROPERTY(bool removeShown READ removeShown NOTIFY changed)
  Q_PROPERTY(bool removeEnabled READ removeEnabled NOTIFY changed)
  // "Used" while a coupon is applied, else "Apply"; enabled without one and while not paying.
  Q_PROPERTY(QString couponButton READ couponButton NOTIFY changed)
  Q_PROPERTY(bool couponButtonEnabled READ couponButtonEnabled NOTIFY changed)
  // The price lines: label, amount, tone ("normal", "credit", "muted").
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(QString struckSubtotal READ struckSubtotal NOTIFY changed)
  Q_PROPERTY(QString amountToPay READ amountToPay NOTIFY changed)
  Q_PROPERTY(bool due READ due NOTIFY changed)
  Q_PROPERTY(QString payLabel READ payLabel NOTIFY changed)
  Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
  // The note on a plan change, while the bill is an estimate; empty: not shown.
  Q_PROPERTY(QString planChangeNote READ planChangeNote NOTIFY changed)
  // Fixed texts: title, method, coupon, removeCoupon, total, dueLabel, afterPay, failed, retry,
  // noMethods, noMethodsLine, balance, balanceLine.
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

 public:
  using Make = std::function<std::unique_ptr<CheckoutState>(std::function<void()> changed)>;

  using Subscription = std::function<std::optional<panel::UserSubscription>()>;

  // `subscription` is the account's subscription as the panel state holds it.
  CheckoutPageModel(Make make, std::function<void()> close, bool wide,
                    Subscription subscription = {}, QObject* parent = nullptr);
  ~CheckoutPageModel() override;

  CheckoutState& state() { return *state_; }

  QString title() const;
  QString periodText() const;
  QVariantList facts() const;
  QVariantList methods() const;
  QString methodSection() const;
  QString couponText() const { return state_->couponText(); }
  QString appliedCoupon() const;
  bool couponBusy() const { return state_->couponBusy(); }
  bool couponEditable() const;
  bool removeShown() const;
  bool removeEnabled() const;
  QString couponButton() const;
  bool couponButtonEnabled() const;
  QVariantList rows() const;
  QString struckSubtotal() const;
  QString amountToPay() const;
  bool due() const { return state_->estimate().due > 0; }
  QString payLabel() const;
  bool submitting() const { return state_->submitting(); }
  QString planChangeNote() const;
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
  std::optional<panel::UserSubscription> currentSubscription() const;
  // A subscription on a plan, not expired.
  bool subscriptionLive(const panel::UserSubscription& subscription) const;

  std::unique_ptr<CheckoutState> state_;
  std::function<void()> close_;
  bool wide_;
  Subscription subscription_;
};

}  // namespace nerovik::purchase
