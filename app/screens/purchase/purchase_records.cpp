/*
 * Turns the panel's loosely typed JSON into coupons, payment methods and checkout answers, and
 * tells whether a coupon fits a plan or a period. The fromJson and fromBody readers look a member
 * up and convert it with a helper that falls back to a default, so odd values still yield a
 * record. Coupon limits are cleaned while reading, with period names mapped to price keys, which
 * leaves the two allows checks as plain lookups where an empty list lets everything pass.
 */
#include "app/screens/purchase/purchase_records.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/screens/purchase/loose_list.h"

namespace nerovik::purchase {

QString couponPeriodKey(const QString& name) {
  static const std::pair<const char*, const char*> kLegacy[] = {
      {"monthly", "month_price"},         {"quarterly", "quarter_price"},
      {"half_yearly", "half_year_price"}, {"yearly", "year_price"},
      {"two_yearly", "two_year_price"},   {"three_yearly", "three_year_price"},
      {"onetime", "onetime_price"},       {"reset", "reset_price"}};
  for (const auto& [legacy, key] : kLegacy) {
    if (name == QLatin1String(legacy)) return QString::fromLatin1(key);
  }
  return name;
}

double jsonDouble(const panel::Json* value) {
  if (!value) return 0;
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) {
    bool ok = false;
    const double parsed = QString::fromStdString(value->get<std::string>()).trimmed().toDouble(&ok);
    if (ok && std::isfinite(parsed)) return parsed;
  }
  return 0;
}

Coupon Coupon::fromJson(const panel::Json& json) {
  Coupon coupon;
  coupon.code = panel::jsonText(panel::member(json, "code"));
  coupon.name = panel::jsonText(panel::member(json, "name"));
  coupon.type = panel::jsonInt(panel::member(json, "type"));
  if (coupon.type == 1)
    coupon.amountOffCents = panel::jsonInt(panel::member(json, "value"));
  else
    coupon.percentOff = jsonDouble(panel::member(json, "value"));
  for (const panel::Json& item : jsonLooseList(panel::member(json, "limit_period"))) {
    // The lookup compares whole names, so " monthly " has to be trimmed before it can become
    // "month_price". Blank entries are dropped.
    const QString key = couponPeriodKey(panel::jsonText(&item).trimmed());
    if (!key.isEmpty()) coupon.limitPeriods.append(key);
  }
  for (const panel::Json& item : jsonLooseList(panel::member(json, "limit_plan_ids"))) {
    // An entry that is no number, such as "word", takes the default -2 and is dropped together
    // with 0 and negative ids.
    const std::int64_t id = panel::jsonInt(&item, -2);
    if (id > 0) coupon.limitPlanIds.push_back(id);
  }
  return coupon;
}

bool Coupon::allowsPlan(std::int64_t planId) const {
  return limitPlanIds.empty() ||
         std::find(limitPlanIds.begin(), limitPlanIds.end(), planId) != limitPlanIds.end();
}

bool Coupon::allowsPeriod(const QString& periodKey) const {
  return limitPeriods.isEmpty() || limitPeriods.contains(periodKey);
}

PaymentMethod PaymentMethod::fromJson(const panel::Json& json) {
  PaymentMethod method;
  method.id = panel::jsonInt(panel::member(json, "id"));
  method.name = panel::jsonText(panel::member(json, "name"));
  method.payment = panel::jsonText(panel::member(json, "payment"));
  method.icon = panel::jsonText(panel::member(json, "icon"));
  method.handlingFeeFixedCents = panel::jsonInt(panel::member(json, "handling_fee_fixed"));
  method.handlingFeePercent = jsonDouble(panel::member(json, "handling_fee_percent"));
  return method;
}

QString PaymentMethod::key() const {
  if (!app) return QString::number(id);
  // Entries split out of one method share its id, so the suffix is what tells them apart.
  return QString::number(id) +
         (*app == PayApp::alipay ? QStringLiteral(":alipay") : QStringLiteral(":wechat"));
}

CheckoutResult CheckoutResult::fromBody(const panel::Json& body) {
  CheckoutResult result;
  const panel::Json* type = panel::member(body, "type");
  const QString typeText =
      type && !type->is_null() ? panel::jsonText(type).trimmed() : QStringLiteral("-1");
  bool ok = false;
  const qlonglong parsed = typeText.toLongLong(&ok);
  // Going through text makes 1 and "1" read alike; "one" gives -1.
  result.type = ok ? parsed : -1;
  const panel::Json* data = panel::member(body, "data");
  // Without a payload only types 0 and 1 are kept, so type 2 with true ends as -1. With a payload
  // the type stays as sent, even 7.
  if (!data || data->is_null() || (data->is_boolean() && data->get<bool>())) {
    // A free or settled order answers "data": true.
    if (result.type != 0 && result.type != 1) result.type = -1;
    return result;
  }
  result.data = panel::jsonText(data);
  return result;
}

}  // namespace nerovik::purchase
