#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/screens/purchase/purchase_host.h"

namespace nerovik::purchase {

// The buy dialog: the chosen period, the coupon field with its check, the amount due. Coupon
// checks may overlap (a period change or a new check while one runs); each takes a serial and
// only the newest answer for the text and period still shown is applied.
class BuyDialogState {
 public:
  using CheckCoupon =
      std::function<QCoro::Task<Coupon>(QString code, std::int64_t planId, QString periodKey)>;

  BuyDialogState(
      BuyDialogRequest request, CheckCoupon check, std::function<void()> changed = [] {});
  // Closing the dialog drops every answer still on its way.
  ~BuyDialogState();
  BuyDialogState(const BuyDialogState&) = delete;
  BuyDialogState& operator=(const BuyDialogState&) = delete;

  const BuyDialogRequest& request() const { return request_; }
  const panel::PlanPrice& selected() const { return selected_; }
  const QString& couponText() const { return couponText_; }
  bool checking() const { return checking_; }
  const std::optional<Coupon>& acceptedCoupon() const { return accepted_; }
  const std::optional<QString>& acceptedCode() const { return acceptedCode_; }
  const std::optional<QString>& couponError() const { return error_; }

  // An edit away from the accepted code forgets the result and drops a running check.
  void editCoupon(const QString& text);
  // Selects the period; a code already checked is checked again for it.
  void selectPeriod(panel::PlanPeriod period);
  QCoro::Task<> checkCoupon();
  // "Place order": a typed code is checked first and must be accepted; none keeps the dialog.
  QCoro::Task<std::optional<PurchaseChoice>> submit();

  // The selected price after the accepted coupon.
  std::int64_t dueCents() const;
  // "已使用「name」 (-¥5.00)" for the accepted coupon; empty without one.
  QString couponStatus() const;
  // The saving of a period against paying monthly, when there is one of a cent or more.
  std::optional<std::int64_t> savingCents(const panel::PlanPrice& price) const;
  // The plan is the user's and may not be renewed: only its traffic reset is on offer.
  bool onlyResetOffered() const;

 private:
  void clearCoupon();
  void notify() { changed_(); }

  BuyDialogRequest request_;
  CheckCoupon check_;
  std::function<void()> changed_;
  panel::PlanPrice selected_;
  QString couponText_;
  std::optional<Coupon> accepted_;
  std::optional<QString> acceptedCode_;
  std::optional<QString> error_;
  bool checking_ = false;
  std::uint64_t serial_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nerovik::purchase
