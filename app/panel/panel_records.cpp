#include "app/panel/panel_records.h"

#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "app/panel/json_readers.h"

namespace nerovik::panel {
namespace {

const Json* objectMember(const Json& json, const char* key) {
  const Json* found = member(json, key);
  return found && found->is_object() ? found : nullptr;
}

const Json* nested(const Json& json, const char* object, const char* key) {
  const Json* outer = objectMember(json, object);
  return outer ? member(*outer, key) : nullptr;
}

const Json* present(const Json& json, const char* key) {
  const Json* found = member(json, key);
  return found && !found->is_null() ? found : nullptr;
}

std::int64_t cents(double money) {
  return static_cast<std::int64_t>(std::llround(money * 100));
}

QString tokenOf(const QString& subscribeUrl) {
  const QUrl url(subscribeUrl);
  return QUrlQuery(url).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
}

OrderStatus orderStatus(std::int64_t raw) {
  switch (raw) {
    case 0:
      return OrderStatus::pending;
    case 1:
      return OrderStatus::processing;
    case 2:
      return OrderStatus::cancelled;
    case 3:
      return OrderStatus::completed;
    case 4:
      return OrderStatus::discounted;
    default:
      return OrderStatus::unknown;
  }
}

// True when the key is missing or its jsonInt is 1.
bool shownUnlessOff(const Json& json, const char* key) {
  const Json* value = member(json, key);
  return !value || jsonInt(value) == 1;
}

}  // namespace

PanelUser PanelUser::fromJson(const Json& json) {
  PanelUser user;
  user.id = jsonInt(member(json, "id"));
  user.email = jsonText(member(json, "email"));
  user.balance = jsonMoney(member(json, "balance"));
  user.commissionBalance = jsonMoney(member(json, "commission_balance"));
  user.planId = jsonInt(member(json, "plan_id"));
  user.expiredAt = jsonTime(member(json, "expired_at"));
  user.createdAt = jsonTime(member(json, "created_at"));
  user.lastLoginAt = jsonTime(member(json, "last_login_at"));
  user.banned = jsonInt(member(json, "banned")) == 1;
  user.uuid = jsonText(member(json, "uuid"));
  user.avatarUrl = jsonText(member(json, "avatar_url"));
  user.telegramId = jsonInt(member(json, "telegram_id"));
  return user;
}

Json PanelUser::toJson() const {
  Json json = Json::object();
  json["id"] = id;
  json["email"] = email.toStdString();
  json["balance"] = cents(balance);
  json["commission_balance"] = cents(commissionBalance);
  json["plan_id"] = planId;
  json["expired_at"] = jsonSeconds(expiredAt);
  json["created_at"] = jsonSeconds(createdAt);
  json["last_login_at"] = jsonSeconds(lastLoginAt);
  json["banned"] = banned ? 1 : 0;
  json["uuid"] = uuid.toStdString();
  json["avatar_url"] = avatarUrl.toStdString();
  json["telegram_id"] = telegramId;
  return json;
}

UserSubscription UserSubscription::fromJson(const Json& json) {
  UserSubscription sub;
  sub.planId = jsonInt(member(json, "plan_id"));
  sub.planName = jsonText(nested(json, "plan", "name"));
  sub.subscribeUrl = jsonText(member(json, "subscribe_url"));
  sub.token = jsonText(member(json, "token"));
  if (sub.token.isEmpty()) sub.token = tokenOf(sub.subscribeUrl);
  sub.transferEnable = jsonInt(member(json, "transfer_enable"));
  sub.u = jsonInt(member(json, "u"));
  sub.d = jsonInt(member(json, "d"));
  sub.expiredAt = jsonTime(member(json, "expired_at"));
  const Json* device = present(json, "device_limit");
  sub.deviceLimit = jsonInt(device ? device : nested(json, "plan", "device_limit"));
  const Json* speed = present(json, "speed_limit");
  sub.speedLimit = jsonInt(speed ? speed : nested(json, "plan", "speed_limit"));
  sub.hasResetDay = present(json, "reset_day") != nullptr;
  sub.resetDay = jsonInt(member(json, "reset_day"));
  const std::int64_t resetAt = jsonInt(nested(json, "traffic_reset", "at"));
  if (resetAt >= 1) sub.trafficResetAt = QDateTime::fromSecsSinceEpoch(resetAt).toLocalTime();
  sub.trafficResetState = jsonText(nested(json, "traffic_reset", "state"));
  return sub;
}

Json UserSubscription::toJson() const {
  Json json = Json::object();
  json["plan_id"] = planId;
  json["plan"] = {{"name", planName.toStdString()}};
  json["subscribe_url"] = subscribeUrl.toStdString();
  json["token"] = token.toStdString();
  json["transfer_enable"] = transferEnable;
  json["u"] = u;
  json["d"] = d;
  json["expired_at"] = jsonSeconds(expiredAt);
  json["device_limit"] = deviceLimit;
  json["speed_limit"] = speedLimit;
  if (hasResetDay) json["reset_day"] = resetDay;
  if (trafficResetAt || !trafficResetState.isEmpty()) {
    json["traffic_reset"] = {{"state", trafficResetState.toStdString()},
                             {"at", jsonSeconds(trafficResetAt)}};
  }
  return json;
}

UserReminders UserReminders::fromJson(const Json& userInfo, const Json& subscription) {
  return {jsonBool(member(userInfo, "remind_expire")), jsonBool(member(userInfo, "remind_traffic")),
          jsonBool(member(subscription, "allow_new_period")),
          jsonInt(member(subscription, "alive_ip")), true};
}

Order Order::fromJson(const Json& json) {
  Order order;
  order.tradeNo = jsonText(member(json, "trade_no"));
  order.planId = jsonInt(member(json, "plan_id"));
  order.planName = jsonText(nested(json, "plan", "name"));
  order.period = jsonText(member(json, "period"));
  order.totalCents = jsonInt(member(json, "total_amount"));
  order.balanceCents = jsonInt(member(json, "balance_amount"));
  order.discountCents = jsonInt(member(json, "discount_amount"));
  order.surplusCents = jsonInt(member(json, "surplus_amount"));
  order.refundCents = jsonInt(member(json, "refund_amount"));
  order.handlingCents = jsonInt(member(json, "handling_amount"));
  order.rawStatus = jsonInt(member(json, "status"), -1);
  order.status = orderStatus(order.rawStatus);
  order.type = jsonInt(member(json, "type"));
  order.createdAt = jsonTime(member(json, "created_at"));
  order.paidAt = jsonTime(member(json, "paid_at"));
  if (order.paidAt && order.paidAt->toMSecsSinceEpoch() <= 0) order.paidAt.reset();
  order.paymentId = jsonInt(member(json, "payment_id"));
  return order;
}

Json Order::toJson() const {
  const auto millis = [](const std::optional<QDateTime>& time) {
    return time && time->isValid() ? Json(time->toMSecsSinceEpoch()) : Json(nullptr);
  };
  return {{"trade_no", tradeNo.toStdString()},
          {"plan_id", planId},
          {"plan", {{"name", planName.toStdString()}}},
          {"period", period.toStdString()},
          {"total_amount", totalCents},
          {"balance_amount", balanceCents},
          {"discount_amount", discountCents},
          {"surplus_amount", surplusCents},
          {"refund_amount", refundCents},
          {"handling_amount", handlingCents},
          {"status", rawStatus},
          {"type", type},
          {"created_at", millis(createdAt)},
          {"paid_at", millis(paidAt)},
          {"payment_id", paymentId}};
}

void sortNewestFirst(std::vector<Order>& orders) {
  const auto created = [](const Order& order) {
    return order.createdAt ? order.createdAt->toMSecsSinceEpoch() : 0;
  };
  std::stable_sort(orders.begin(), orders.end(),
                   [&created](const Order& a, const Order& b) { return created(a) > created(b); });
}

const char* periodKey(PlanPeriod period) {
  switch (period) {
    case PlanPeriod::monthPrice:
      return "month_price";
    case PlanPeriod::quarterPrice:
      return "quarter_price";
    case PlanPeriod::halfYearPrice:
      return "half_year_price";
    case PlanPeriod::yearPrice:
      return "year_price";
    case PlanPeriod::twoYearPrice:
      return "two_year_price";
    case PlanPeriod::threeYearPrice:
      return "three_year_price";
    case PlanPeriod::onetimePrice:
      return "onetime_price";
    case PlanPeriod::resetPrice:
      return "reset_price";
  }
  return "";
}

Plan Plan::fromJson(const Json& json) {
  Plan plan;
  plan.id = jsonInt(member(json, "id"));
  plan.groupId = jsonInt(member(json, "group_id"));
  plan.name = jsonText(member(json, "name"));
  plan.content = jsonText(member(json, "content"));
  plan.transferEnable = jsonInt(member(json, "transfer_enable"));
  plan.speedLimit = jsonInt(member(json, "speed_limit"));
  plan.deviceLimit = jsonInt(member(json, "device_limit"));
  const Json* capacity = present(json, "capacity_limit");
  if (capacity && !jsonText(capacity).trimmed().isEmpty()) plan.capacityLimit = jsonInt(capacity);
  plan.show = shownUnlessOff(json, "show");
  plan.renew = shownUnlessOff(json, "renew");
  plan.sort = jsonInt(member(json, "sort"));
  for (PlanPeriod period : kPlanPeriods) {
    if (const Json* price = present(json, periodKey(period)))
      plan.prices.push_back({period, jsonInt(price)});
  }
  return plan;
}

Json Plan::toJson() const {
  Json json = {{"id", id},
               {"group_id", groupId},
               {"name", name.toStdString()},
               {"content", content.toStdString()},
               {"transfer_enable", transferEnable},
               {"speed_limit", speedLimit},
               {"device_limit", deviceLimit},
               {"capacity_limit", capacityLimit ? Json(*capacityLimit) : Json(nullptr)},
               {"show", show ? 1 : 0},
               {"renew", renew ? 1 : 0},
               {"sort", sort}};
  for (const PlanPrice& price : prices)
    json[periodKey(price.period)] = price.cents;
  return json;
}

bool Plan::isOffered() const {
  return show && std::any_of(prices.begin(), prices.end(), [](const PlanPrice& price) {
           return price.period != PlanPeriod::resetPrice;
         });
}

std::vector<Plan> offeredPlans(std::vector<Plan> plans) {
  std::erase_if(plans, [](const Plan& plan) { return !plan.isOffered(); });
  std::stable_sort(plans.begin(), plans.end(),
                   [](const Plan& a, const Plan& b) { return a.sort < b.sort; });
  return plans;
}

Notice Notice::fromJson(const Json& json) {
  Notice notice;
  notice.id = jsonInt(member(json, "id"));
  notice.title = jsonText(member(json, "title"));
  notice.content = jsonText(member(json, "content"));
  notice.imgUrl = jsonText(member(json, "img_url"));
  notice.tags = jsonTextList(member(json, "tags"));
  notice.createdAt = jsonTime(member(json, "created_at"));
  return notice;
}

Json Notice::toJson() const {
  Json json = Json::object();
  json["id"] = id;
  json["title"] = title.toStdString();
  json["content"] = content.toStdString();
  json["img_url"] = imgUrl.toStdString();
  Json tagList = Json::array();
  for (const QString& tag : tags)
    tagList.push_back(tag.toStdString());
  json["tags"] = std::move(tagList);
  json["created_at"] = createdAt ? Json(createdAt->toMSecsSinceEpoch()) : Json(nullptr);
  return json;
}

ServerRecord ServerRecord::fromJson(const Json& json) {
  ServerRecord server;
  server.name = jsonText(member(json, "name"));
  bool ok = false;
  const double rate = jsonText(member(json, "rate")).trimmed().toDouble(&ok);
  if (ok && std::isfinite(rate)) server.rate = rate;
  return server;
}

}  // namespace nerovik::panel
