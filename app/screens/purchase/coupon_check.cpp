/*
 * Decides when a coupon result still belongs to what the page shows. A check takes a serial in
 * beginCheck, its answer is tested with isCheckStale before being applied, and finishCheck ends
 * it; an edit or a newer check makes the old serial invalid.
 */
#include "app/screens/purchase/coupon_check.h"

namespace nerovik::ui {

void CouponCheckState::onCouponChanged(const QString& text) {
  // With nothing shown and nothing running there is nothing to forget, so plain typing causes no
  // rebuild.
  if (!result_ && error_.isEmpty() && !busy_) return;
  if (text.trimmed() == code_) return;
  serial_.invalidate();
  busy_ = false;
  result_.reset();
  code_.clear();
  error_.clear();
  rebuild_();
}

bool CouponCheckState::selectPeriod(const QString& periodKey, const QString& couponText) {
  selectedPeriod_ = periodKey;
  rebuild_();
  return !couponText.trimmed().isEmpty() && (result_ || !error_.isEmpty());
}

std::optional<std::uint64_t> CouponCheckState::beginCheck(const QString& couponText) {
  // Taken before the test for an empty code, so clearing the field also makes a running check
  // stale.
  const std::uint64_t serial = serial_.next();
  if (couponText.trimmed().isEmpty()) {
    busy_ = false;
    result_.reset();
    code_.clear();
    error_.clear();
    rebuild_();
    return std::nullopt;
  }
  busy_ = true;
  rebuild_();
  return serial;
}

bool CouponCheckState::isCheckStale(std::uint64_t serial, const QString& code,
                                    const QString& periodKey, const QString& couponText) const {
  return !mounted_ || !serial_.isCurrent(serial) || couponText.trimmed() != code ||
         selectedPeriod_ != periodKey;
}

void CouponCheckState::applyResult(const QJsonObject& coupon, const QString& code) {
  result_ = coupon;
  code_ = code;
  error_.clear();
  rebuild_();
}

void CouponCheckState::applyError(const QString& error) {
  result_.reset();
  code_.clear();
  error_ = error;
  rebuild_();
}

void CouponCheckState::finishCheck(std::uint64_t serial) {
  // An older check that ends late must not clear the busy flag of the newer one.
  if (!mounted_ || !serial_.isCurrent(serial) || !busy_) return;
  busy_ = false;
  rebuild_();
}

}  // namespace nerovik::ui
