#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/panel/panel_records.h"
#include "app/screens/purchase/purchase_records.h"

namespace nerovik::purchase {

// "月付"/"Monthly" ... in the interface language.
QString periodLabel(panel::PlanPeriod period);
// The months a period buys: 0 for the one-time price and the traffic reset.
int periodMonths(panel::PlanPeriod period);
// "3 个月"/"3 months", "1 month" for one.
QString monthCountText(int months);
// The period whose price key is `key`; none for any other text.
std::optional<panel::PlanPeriod> periodForKey(const QString& key);

// Why this user cannot buy a plan now.
enum class PlanBlock { soldOut, notRenewable, noPeriods };

// The stock ran out, unless it is the user's own plan.
bool isSoldOut(const panel::Plan& plan, std::int64_t currentPlanId);
// The prices this user may buy: none when sold out; on the own plan that may not be renewed only
// its traffic reset; else every price but the reset, then the reset on the own plan.
std::vector<panel::PlanPrice> periodsForSale(const panel::Plan& plan, std::int64_t currentPlanId);
std::optional<PlanBlock> planBlockFor(const panel::Plan& plan, std::int64_t currentPlanId);
// The toast shown when a blocked plan is opened.
QString planBlockMessage(PlanBlock block);
// A plan card's button: "购买"/"Buy", or why it is disabled.
QString planButtonLabel(const panel::Plan& plan, std::int64_t currentPlanId);
// The price selected when the buy dialog opens: `preferred`, else monthly, else the first.
std::optional<panel::PlanPrice> initialPrice(const std::vector<panel::PlanPrice>& forSale,
                                             std::optional<panel::PlanPeriod> preferred);

// None when the coupon fits the plan and period; else why not, naming the periods it fits.
std::optional<QString> couponMismatchMessage(const Coupon& coupon, std::int64_t planId,
                                             panel::PlanPeriod period);

// The card's big price: the monthly price with "/月", else the lowest per month with "/" and
// its period (the earlier period on a tie); none with nothing but the traffic reset.
struct HeadlinePrice {
  panel::PlanPrice price;
  QString suffix;
};
std::optional<HeadlinePrice> planHeadlinePrice(const panel::Plan& plan);
// "年付低至 ¥12.5/月" when the plan has both a yearly and a monthly price.
std::optional<QString> yearlyFromText(const panel::Plan& plan);
// "500 GB"; whole multiples of 1024 as TB ("2 TB").
QString trafficText(std::int64_t gigabytes);

}  // namespace nerovik::purchase
