/*
 * Decides which of a plan's prices a user may buy, why a plan is blocked, and how periods, prices
 * and traffic are worded. periodsForSale is the base: planBlockFor asks it whether anything is
 * left, and planButtonLabel words that answer, so the price list and the button agree. Labels and
 * month counts come from one table, and texts follow the interface language at the time of the
 * call.
 */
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

namespace {

// What a period shows and how many months it buys (none for one-time and reset prices).
struct PeriodFacts {
  PlanPeriod period;
  const char* chinese;
  const char* english;
  // 0 means there is no span to divide by, so planHeadlinePrice compares such a price whole.
  int months;
};

// A period without a row here gets an empty label and 0 months. The texts are read back as UTF-8
// in periodLabel.
constexpr PeriodFacts kPeriodFacts[] = {
    {PlanPeriod::monthPrice, "月付", "Monthly", 1},
    {PlanPeriod::quarterPrice, "季付", "Quarterly", 3},
    {PlanPeriod::halfYearPrice, "半年付", "Half-yearly", 6},
    {PlanPeriod::yearPrice, "年付", "Yearly", 12},
    {PlanPeriod::twoYearPrice, "两年付", "2 years", 24},
    {PlanPeriod::threeYearPrice, "三年付", "3 years", 36},
    {PlanPeriod::onetimePrice, "一次性", "One-time", 0},
    {PlanPeriod::resetPrice, "重置流量", "Traffic reset", 0},
};

const PeriodFacts* factsOf(PlanPeriod period) {
  for (const PeriodFacts& facts : kPeriodFacts) {
    if (facts.period == period) return &facts;
  }
  return nullptr;
}

}  // namespace

QString periodLabel(PlanPeriod period) {
  const PeriodFacts* facts = factsOf(period);
  if (!facts) return {};
  return shell::pickText(QString::fromUtf8(facts->chinese), QString::fromUtf8(facts->english));
}

int periodMonths(PlanPeriod period) {
  const PeriodFacts* facts = factsOf(period);
  return facts ? facts->months : 0;
}

// The match is exact, case included. couponMismatchMessage relies on none for an unknown key to
// fall back to the raw text.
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

// Returns a copy of the first entry for the period; a later duplicate is ignored.
std::optional<PlanPrice> priceOf(const std::vector<PlanPrice>& prices, PlanPeriod period) {
  auto found = std::find_if(prices.begin(), prices.end(),
                            [period](const PlanPrice& price) { return price.period == period; });
  if (found == prices.end()) return std::nullopt;
  return *found;
}

}  // namespace

// A plan without a limit never sells out. With a limit of 0, plan 1 is sold out for a user on plan
// 2 but not for one on plan 1.
bool isSoldOut(const Plan& plan, std::int64_t currentPlanId) {
  return plan.capacityLimit && *plan.capacityLimit <= 0 && plan.id != currentPlanId;
}

std::vector<PlanPrice> periodsForSale(const Plan& plan, std::int64_t currentPlanId) {
  if (isSoldOut(plan, currentPlanId)) return {};
  const bool current = isCurrent(plan, currentPlanId);
  // Picked out before the loop so that it survives a plan that can't be renewed and comes last
  // wherever it stands in plan.prices.
  const std::optional<PlanPrice> reset =
      current ? priceOf(plan.prices, PlanPeriod::resetPrice) : std::nullopt;
  std::vector<PlanPrice> forSale;
  // With renew off, a month price and a reset price, the plan's own user gets only the reset,
  // while another user gets only the month price.
  if (!(current && !plan.renew)) {
    for (const PlanPrice& price : plan.prices) {
      if (price.period != PlanPeriod::resetPrice) forSale.push_back(price);
    }
  }
  if (reset) forSale.push_back(*reset);
  return forSale;
}

std::optional<PlanBlock> planBlockFor(const Plan& plan, std::int64_t currentPlanId) {
  // Has to come first: periodsForSale is empty for a sold-out plan too, which would otherwise be
  // reported as noPeriods or notRenewable.
  if (isSoldOut(plan, currentPlanId)) return PlanBlock::soldOut;
  if (!periodsForSale(plan, currentPlanId).empty()) return std::nullopt;
  // Reached only when nothing is for sale, so an own plan with renew off but a traffic reset on
  // offer is not blocked.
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

// A preferred period that is not in the list falls through to monthly. The last resort depends on
// the list's order, and may be the traffic reset when that is the only entry.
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
  // The plan is tested before the period, so a coupon that fits neither reports only the plan.
  if (!coupon.allowsPlan(planId))
    return shell::pickText(QStringLiteral("该优惠码不适用于此套餐"),
                           QStringLiteral("This coupon can't be used for this plan"));
  if (coupon.allowsPeriod(QString::fromLatin1(panel::periodKey(period)))) return std::nullopt;
  QStringList labels;
  for (const QString& key : coupon.limitPeriods) {
    const std::optional<PlanPeriod> named = periodForKey(key);
    // A key that names no known period is listed as it stands, so the user still sees every limit.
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
  // A monthly price wins outright, even when a longer period costs less per month.
  if (auto monthly = priceOf(plan.prices, PlanPeriod::monthPrice))
    return HeadlinePrice{*monthly, shell::pickText(QStringLiteral("/月"), QStringLiteral("/mo"))};
  std::optional<PlanPrice> best;
  // Strictly lower wins, so the earlier period keeps a tie.
  const auto perMonth = [](const PlanPrice& price) {
    // 3600 for a quarter counts as 1200 and 12000 for a year as 1000, so the year wins. The
    // division is in floating point so that fractions of a cent still decide. A one-time price
    // counts in full.
    const int months = periodMonths(price.period);
    return months >= 1 ? static_cast<double>(price.cents) / months
                       : static_cast<double>(price.cents);
  };
  for (const PlanPrice& price : plan.prices) {
    if (price.period == PlanPeriod::resetPrice) continue;
    if (!best || perMonth(price) < perMonth(*best)) best = price;
  }
  if (!best) return std::nullopt;
  // Carries the whole price of the period, not the monthly share used for comparing: 12000 with
  // "/Yearly", not 1000.
  return HeadlinePrice{*best, QStringLiteral("/") + periodLabel(best->period)};
}

std::optional<QString> yearlyFromText(const Plan& plan) {
  const std::optional<PlanPrice> yearly = priceOf(plan.prices, PlanPeriod::yearPrice);
  // Without a monthly price the headline may already be the yearly one, and there is no monthly
  // figure to set this against.
  if (!yearly || !priceOf(plan.prices, PlanPeriod::monthPrice)) return std::nullopt;
  const QString perMonth = formatPerMonth(yearly->cents, 12);
  return shell::pickText(QStringLiteral("年付低至 ¥") + perMonth + QStringLiteral("/月"),
                         QStringLiteral("Yearly from ¥") + perMonth + QStringLiteral("/mo"));
}

QString trafficText(std::int64_t gigabytes) {
  // 2048 becomes "2 TB", while 1536 stays "1536 GB" because it is no whole multiple. The lower
  // bound keeps 0 from turning into "0 TB".
  if (gigabytes >= 1024 && gigabytes % 1024 == 0)
    return QString::number(gigabytes / 1024) + QStringLiteral(" TB");
  return QString::number(gigabytes) + QStringLiteral(" GB");
}

}  // namespace nerovik::purchase
