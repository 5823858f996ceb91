#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/panel/json_readers.h"

namespace nerovik::purchase {

// A coupon period limit may use the old names ("monthly" ...): the price key it stands for;
// any other text unchanged.
QString couponPeriodKey(const QString& name);

// The answer of the coupon check. Type 1 takes a fixed amount off (amountOffCents), type 2 a
// percentage (percentOff); other types take nothing off.
struct Coupon {
  QString code;
  QString name;
  std::int64_t type = 0;
  std::int64_t amountOffCents = 0;
  // The value as sent, for every type but 1.
  double percentOff = 0;
  // Price keys ("month_price" ...); empty: every period.
  QStringList limitPeriods;
  // Empty: every plan.
  std::vector<std::int64_t> limitPlanIds;

  static Coupon fromJson(const panel::Json& json);
  bool allowsPlan(std::int64_t planId) const;
  bool allowsPeriod(const QString& periodKey) const;
  bool operator==(const Coupon&) const = default;
};

enum class PayApp { alipay, wechat };

struct PaymentMethod {
  std::int64_t id = 0;
  QString name;
  QString payment;
  QString icon;
  std::int64_t handlingFeeFixedCents = 0;
  double handlingFeePercent = 0;
  // Set only on the entries made for one pay app out of a method that serves several.
  std::optional<PayApp> app;

  static PaymentMethod fromJson(const panel::Json& json);
  // "<id>", or "<id>:alipay" / "<id>:wechat" for a pay-app entry.
  QString key() const;
  bool operator==(const PaymentMethod&) const = default;
};

// The checkout answer: type 0 a QR payload, 1 a payment link, -1 nothing left to pay.
struct CheckoutResult {
  std::int64_t type = -1;
  QString data;

  // Reads the whole response body (not its "data" member).
  static CheckoutResult fromBody(const panel::Json& body);
  bool operator==(const CheckoutResult&) const = default;
};

// A JSON number as is, a numeric text parsed, else 0.
double jsonDouble(const panel::Json* value);

}  // namespace nerovik::purchase
