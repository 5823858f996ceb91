#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>

#include "app/screens/purchase/buy_dialog_state.h"

namespace nerovik::purchase {

// The buy dialog's texts and actions for the dialog view to bind to; the logic is
// BuyDialogState's. `done` gets the choice when an order is placed, none when it is closed.
class BuyDialogModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString notice READ notice CONSTANT)
  Q_PROPERTY(QVariantList periods READ periods NOTIFY changed)
  Q_PROPERTY(QString couponStatus READ couponStatus NOTIFY changed)
  Q_PROPERTY(QString couponError READ couponError NOTIFY changed)
  Q_PROPERTY(bool checking READ checking NOTIFY changed)
  Q_PROPERTY(QString due READ due NOTIFY changed)
  Q_PROPERTY(QString discountLine READ discountLine NOTIFY changed)
  // Fixed texts: period, coupon, couponHint, check, toPay, placeOrder, close.
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

 public:
  using Done = std::function<void(std::optional<PurchaseChoice>)>;

  BuyDialogModel(BuyDialogRequest request, BuyDialogState::CheckCoupon check, Done done,
                 QObject* parent = nullptr);
  ~BuyDialogModel() override;

  QString title() const;
  QString notice() const;
  QVariantList periods() const;
  QString couponStatus() const { return state_.couponStatus(); }
  QString couponError() const { return state_.couponError().value_or(QString()); }
  bool checking() const { return state_.checking(); }
  // "¥15.00"
  QString due() const;
  // "套餐金额 ¥15.00 · 优惠 -¥5.00" when a coupon takes a cent or more off; else empty.
  QString discountLine() const;
  QVariantMap texts() const;

  Q_INVOKABLE void selectPeriod(const QString& key);
  Q_INVOKABLE void editCoupon(const QString& text) { state_.editCoupon(text); }
  Q_INVOKABLE void checkCoupon();
  Q_INVOKABLE void placeOrder();
  Q_INVOKABLE void close();

 signals:
  void changed();

 private:
  BuyDialogState state_;
  Done done_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nerovik::purchase
