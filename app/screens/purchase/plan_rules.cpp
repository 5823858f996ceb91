#include "app/screens/purchase/plan_rules.h"

#include <algorithm>

#include "app/screens/purchase/money.h"
#include "app/shell/ui_language.h"

namespace nerovik::purchase {

using panel::Plan;
using panel::PlanPeriod;
using panel::PlanPrice;

QString monthCountText(int months) {
  const QString count = QString::number(months);
  return shell::pickText(
      count + QStringLiteral(" 个月"),
      count + (months == 1 ? QStringLiteral(" month") : QStringLiteral(" months")));
}

QString periodLabel(PlanPeriod period) {
  switch (period) {
    case PlanPeriod::monthPrice:
      return shell::pickText(QStringLiteral("月付"), QStringLiteral("Monthly"));
    case PlanPeriod::quarterPrice:
      return shell::pickText(QStringLiteral("季付"), QStringLiteral("Quarterly"));
    case PlanPeriod::halfYearPrice:
      return shell::pickText(QStringLiteral("半年付"), QStringLiteral("Half-yearly"));
    case PlanPeriod::yearPrice:
      return shell::pickText(QStringLiteral("年付"), QStringLiteral("Yearly"));
    case PlanPeriod::twoYearPrice:
      return shell::pickText(QStringLiteral("两年付"), QStringLiteral("2 years"));
    case PlanPeriod::threeYearPrice:
      return shell::pickText(QStringLiteral("三年付"), QStringLiteral("3 years"));
    case PlanPeriod::onetimePrice:
      return shell::pickText(QStringLiteral("一次性"), QStringLiteral("One-time"));
    case PlanPeriod::resetPrice:
      return shell::pickText(QStringLiteral("重置流量"), QStringLiteral("Traffic reset"));
  }
  return {};
}

int periodMonths(PlanPeriod period) {
  switch (period) {
    case PlanPeriod::monthPrice:
      return 1;
    case PlanPeriod::quarterPrice:
      return 3;
    case PlanPeriod::halfYearPrice:
      return 6;
    case PlanPeriod::yearPrice:
      return 12;
    case PlanPeriod::twoYearPrice:
      return 24;
    case PlanPeriod::threeYearPrice:
      return 36;
    case PlanPeriod::onetimePrice:
    case PlanPeriod::resetPrice:
      return 0;
  }
  return 0;
}

std::optional<PlanPeriod> periodForKey(const QString& key) {
  for (PlanPeriod period : panel::kPlanPeriods) {
    if (key == QLatin1String(panel::periodKey(period))) return period;
  }
  return std::nullopt;
}

namespace {

bool isCurrent(const Plan& plan, std::int64_t currentPlanId) {
  return currentPlanId > 0 && plan.id == currentPlanId;
}

std::optional<PlanPrice> priceOf(const std::vector<PlanPrice>& prices, PlanPeriod period) {
  auto found = std::find_if(prices.begin(), prices.end(),
                            [period](const PlanPrice& price) { return price.period == period; });
  if (found == prices.end()) return std::nullopt;
  return *found;
}

}  // namespace

bool isSoldOut(const Plan& plan, std::int64_t currentPlanId) {
  return plan.capacityLimit && *plan.capacityLimit <= 0 && plan.id != currentPlanId;
}

std::vector<PlanPrice> periodsForSale(const Plan& plan, std::int64_t currentPlanId) {
  if (isSoldOut(plan, currentPlanId)) return {};
  const bool current = isCurrent(plan, currentPlanId);
  const std::optional<PlanPrice> reset =
      current ? priceOf(plan.prices, PlanPeriod::resetPrice) : std::nullopt;
  std::vector<PlanPrice> forSale;
  if (!(current && !plan.renew)) {
    for (const PlanPrice& price : plan.prices) {
      if (price.period != PlanPeriod::resetPrice) forSale.push_back(price);
    }
  }
  if (reset) forSale.push_back(*reset);
  return forSale;
}

std::optional<PlanBlock> planBlockFor(const Plan& plan, std::int64_t currentPlanId) {
  if (isSoldOut(plan, currentPlanId)) return PlanBlock::soldOut;
  if (!periodsForSale(plan, currentPlanId).empty()) return std::nullopt;
  if (isCurrent(plan, currentPlanId) && !plan.renew) return PlanBlock::notRenewable;
  return PlanBlock::noPeriods;
}

QString planBlockMessage(PlanBlock block) {
  switch (block) {
    case PlanBlock::soldOut:
      return shell::pickText(QStringLiteral("该套餐已售罄，请选择其他套餐"),
                             QStringLiteral("This plan is sold out. Please choose another plan."));
    case PlanBlock::notRenewable:
      return shell::pickText(
          QStringLiteral("当前套餐不支持续费，请选择新套餐"),
          QStringLiteral("Your current plan can't be renewed. Please choose a new plan."));
    case PlanBlock::noPeriods:
      return shell::pickText(QStringLiteral("该套餐暂时没有可购买的周期，请选择其他套餐或联系客服"),
                             QStringLiteral("This plan has no period for sale right now. Choose "
                                            "another plan or contact support."));
  }
  return {};
}

QString planButtonLabel(const Plan& plan, std::int64_t currentPlanId) {
  const std::optional<PlanBlock> block = planBlockFor(plan, currentPlanId);
  if (!block) return shell::pickText(QStringLiteral("购买"), QStringLiteral("Buy"));
  switch (*block) {
    case PlanBlock::soldOut:
      return shell::pickText(QStringLiteral("已售罄"), QStringLiteral("Sold out"));
    case PlanBlock::notRenewable:
      return shell::pickText(QStringLiteral("不支持续费"), QStringLiteral("Not renewable"));
    case PlanBlock::noPeriods:
      return shell::pickText(QStringLiteral("暂不可购买"), QStringLiteral("Unavailable"));
  }
  return {};
}

std::optional<PlanPrice> initialPrice(const std::vector<PlanPrice>& forSale,
                                      std::optional<PlanPeriod> preferred) {
  if (preferred) {
    if (auto price = priceOf(forSale, *preferred)) return price;
  }
  if (auto monthly = priceOf(forSale, PlanPeriod::monthPrice)) return monthly;
  if (forSale.empty()) return std::nullopt;
  return forSale.front();
}

std::optional<QString> couponMismatchMessage(const Coupon& coupon, std::int64_t planId,
                                             PlanPeriod period) {
  if (!coupon.allowsPlan(planId))
    return shell::pickText(QStringLiteral("该优惠码不适用于此套餐"),
                           QStringLiteral("This coupon can't be used for this plan"));
  if (coupon.allowsPeriod(QString::fromLatin1(panel::periodKey(period)))) return std::nullopt;
  QStringList labels;
  for (const QString& key : coupon.limitPeriods) {
    const std::optional<PlanPeriod> named = periodForKey(key);
    labels.append(named ? periodLabel(*named) : key);
  }
  // The Chinese enumeration comma in both languages.
  const QString list = labels.join(QStringLiteral("、"));
  return shell::pickText(QStringLiteral("该优惠码不适用于「") + periodLabel(period) +
                             QStringLiteral("」，可用周期：") + list,
                         QStringLiteral("This coupon can't be used for ") + periodLabel(period) +
                             QStringLiteral(". Valid for: ") + list);
}

std::optional<HeadlinePrice> planHeadlinePrice(const Plan& plan) {
  if (auto monthly = priceOf(plan.prices, PlanPeriod::monthPrice))
    return HeadlinePrice{*monthly, shell::pickText(QStringLiteral("/月"), QStringLiteral("/mo"))};
  std::optional<PlanPrice> best;
  // Strictly lower wins, so the earlier period keeps a tie.
  const auto perMonth = [](const PlanPrice& price) {
    const int months = periodMonths(price.period);
    return months >= 1 ? static_cast<double>(price.cents) / months
                       : static_cast<double>(price.cents);
  };
  for (const PlanPrice& price : plan.prices) {
    if (price.period == PlanPeriod::resetPrice) continue;
    if (!best || perMonth(price) < perMonth(*best)) best = price;
  }
  if (!best) return std::nullopt;
  return HeadlinePrice{*best, QStringLiteral("/") + periodLabel(best->period)};
}

std::optional<QString> yearlyFromText(const Plan& plan) {
  const std::optional<PlanPrice> yearly = priceOf(plan.prices, PlanPeriod::yearPrice);
  if (!yearly || !priceOf(plan.prices, PlanPeriod::monthPrice)) return std::nullopt;
  const QString perMonth = formatPerMonth(yearly->cents, 12);
  return shell::pickText(QStringLiteral("年付低至 ¥") + perMonth + QStringLiteral("/月"),
                         QStringLiteral("Yearly from ¥") + perMonth + QStringLiteral("/mo"));
}

QString trafficText(std::int64_t gigabytes) {
  if (gigabytes >= 1024 && gigabytes % 1024 == 0)
    return QString::number(gigabytes / 1024) + QStringLiteral(" TB");
  return QString::number(gigabytes) + QStringLiteral(" GB");
}

}  // namespace nerovik::purchase
