#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

namespace nerovik::panel {

// The account panel's records, read leniently (see json_readers.h): a value of the wrong kind
// takes the field's default. Order and plan money is held in cents (integers, so that sums and
// comparisons are exact), account balances in currency units, times as local times.

struct PanelUser {
  std::int64_t id = 0;
  QString email;
  double balance = 0;
  double commissionBalance = 0;
  std::int64_t planId = 0;
  std::optional<QDateTime> expiredAt;
  std::optional<QDateTime> createdAt;
  std::optional<QDateTime> lastLoginAt;
  bool banned = false;
  QString uuid;
  QString avatarUrl;
  std::int64_t telegramId = 0;

  static PanelUser fromJson(const nlohmann::ordered_json& json);
  // Money back in cents, times in seconds (or null), banned as 1 or 0.
  nlohmann::ordered_json toJson() const;
  bool operator==(const PanelUser&) const = default;
};

struct UserSubscription {
  std::int64_t planId = 0;
  QString planName;
  QString subscribeUrl;
  // "token", else the "token" parameter of the subscribe address.
  QString token;
  std::int64_t transferEnable = 0;
  std::int64_t u = 0;
  std::int64_t d = 0;
  std::optional<QDateTime> expiredAt;
  std::int64_t deviceLimit = 0;
  std::int64_t speedLimit = 0;
  bool hasResetDay = false;
  std::int64_t resetDay = 0;
  std::optional<QDateTime> trafficResetAt;
  QString trafficResetState;

  static UserSubscription fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const UserSubscription&) const = default;
};

struct UserReminders {
  bool remindExpire = false;
  bool remindTraffic = false;
  bool allowNewPeriod = false;
  std::int64_t aliveIp = 0;
  bool loaded = false;

  static UserReminders fromJson(const nlohmann::ordered_json& userInfo,
                                const nlohmann::ordered_json& subscription);
  bool operator==(const UserReminders&) const = default;
};

enum class OrderStatus { pending, processing, cancelled, completed, discounted, unknown };

struct Order {
  QString tradeNo;
  std::int64_t planId = 0;
  QString planName;
  QString period;
  // Amounts in cents, as the panel sends them.
  std::int64_t totalCents = 0;
  std::int64_t balanceCents = 0;
  std::int64_t discountCents = 0;
  std::int64_t surplusCents = 0;
  std::int64_t refundCents = 0;
  std::int64_t handlingCents = 0;
  OrderStatus status = OrderStatus::unknown;
  std::int64_t rawStatus = -1;
  std::int64_t type = 0;
  std::optional<QDateTime> createdAt;
  std::optional<QDateTime> paidAt;
  std::int64_t paymentId = 0;

  static Order fromJson(const nlohmann::ordered_json& json);
  // The cache form, read back by fromJson: times in milliseconds (or null), the raw status.
  nlohmann::ordered_json toJson() const;
  bool operator==(const Order&) const = default;
};

// Newest first; an order without a creation time counts as the epoch.
void sortNewestFirst(std::vector<Order>& orders);

enum class PlanPeriod {
  monthPrice,
  quarterPrice,
  halfYearPrice,
  yearPrice,
  twoYearPrice,
  threeYearPrice,
  onetimePrice,
  resetPrice
};

inline constexpr PlanPeriod kPlanPeriods[] = {PlanPeriod::monthPrice,    PlanPeriod::quarterPrice,
                                              PlanPeriod::halfYearPrice, PlanPeriod::yearPrice,
                                              PlanPeriod::twoYearPrice,  PlanPeriod::threeYearPrice,
                                              PlanPeriod::onetimePrice,  PlanPeriod::resetPrice};

// The member of a plan's JSON that holds the period's price ("month_price" ...).
const char* periodKey(PlanPeriod period);

struct PlanPrice {
  PlanPeriod period;
  std::int64_t cents = 0;
  bool operator==(const PlanPrice&) const = default;
};

struct Plan {
  std::int64_t id = 0;
  std::int64_t groupId = 0;
  QString name;
  QString content;
  std::int64_t transferEnable = 0;
  std::int64_t speedLimit = 0;
  std::int64_t deviceLimit = 0;
  std::optional<std::int64_t> capacityLimit;
  bool show = true;
  bool renew = true;
  std::int64_t sort = 0;
  std::vector<PlanPrice> prices;

  static Plan fromJson(const nlohmann::ordered_json& json);
  // The cache form, read back by fromJson: show and renew as 1 or 0, prices in cents.
  nlohmann::ordered_json toJson() const;
  // Shown, with a price for some period other than the traffic reset.
  bool isOffered() const;
  bool operator==(const Plan&) const = default;
};

// The offered plans by sort order.
std::vector<Plan> offeredPlans(std::vector<Plan> plans);

struct Notice {
  std::int64_t id = 0;
  QString title;
  QString content;
  QString imgUrl;
  QStringList tags;
  std::optional<QDateTime> createdAt;

  static Notice fromJson(const nlohmann::ordered_json& json);
  // The cache form, read back by fromJson: created_at in milliseconds, or null.
  nlohmann::ordered_json toJson() const;
  bool operator==(const Notice&) const = default;
};

struct ServerRecord {
  QString name;
  std::optional<double> rate;

  static ServerRecord fromJson(const nlohmann::ordered_json& json);
  bool operator==(const ServerRecord&) const = default;
};

}  // namespace nerovik::panel
