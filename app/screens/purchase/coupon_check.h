#pragma once

#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>

#include "app/runtime/request_serial.h"

namespace nerovik::ui {

// What the plan detail page keeps about its coupon: the last result and the code it belongs to,
// the error of the last check, the busy flag and the request serial that drops stale answers.
// Each change of what is shown goes through one call of `rebuild`.
class CouponCheckState {
 public:
  explicit CouponCheckState(
      QString initialPeriod, std::function<void()> rebuild = [] {})
      : selectedPeriod_(std::move(initialPeriod)), rebuild_(std::move(rebuild)) {}

  const std::optional<QJsonObject>& result() const { return result_; }
  const QString& code() const { return code_; }
  const QString& error() const { return error_; }
  bool busy() const { return busy_; }
  const QString& selectedPeriod() const { return selectedPeriod_; }
  void setMounted(bool mounted) { mounted_ = mounted; }

  // The coupon field was edited. Moving away from the checked code forgets the result and drops
  // a running check; editing back to exactly that code keeps it.
  void onCouponChanged(const QString& text);
  // Selects another period. True when the coupon must be checked again for it (a code is typed
  // and the last check gave a result or an error).
  bool selectPeriod(const QString& periodKey, const QString& couponText);

  // A check for `code` starts: takes a serial and shows the busy flag. An empty code clears
  // everything without a request and gives none.
  std::optional<std::uint64_t> beginCheck(const QString& couponText);
  // An answer of the check with `serial` for `code` and `period` must be dropped.
  bool isCheckStale(std::uint64_t serial, const QString& code, const QString& periodKey,
                    const QString& couponText) const;
  // Applies an answer that is not stale: a coupon that applies, or the reason why not / the
  // failure's text.
  void applyResult(const QJsonObject& coupon, const QString& code);
  void applyError(const QString& error);
  // The end of the check with `serial`: clears the busy flag while it is still the current one.
  void finishCheck(std::uint64_t serial);

 private:
  std::optional<QJsonObject> result_;
  QString code_;
  QString error_;
  bool busy_ = false;
  bool mounted_ = true;
  RequestSerial serial_;
  QString selectedPeriod_;
  std::function<void()> rebuild_;
};

}  // namespace nerovik::ui
