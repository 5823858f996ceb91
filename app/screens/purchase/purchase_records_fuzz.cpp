// Feeds arbitrary panel answers to the purchase readers and the rules built on them: nothing may
// crash, a price after a coupon stays within 0 and the price, and the cache forms read back.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "app/screens/purchase/loose_list.h"
#include "app/screens/purchase/order_texts.h"
#include "app/screens/purchase/plan_rules.h"
#include "app/screens/purchase/price_estimate.h"
#include "app/screens/purchase/purchase_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nerovik;
  using namespace nerovik::purchase;
  const auto json = panel::Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  jsonLooseList(&json);
  const Coupon coupon = Coupon::fromJson(json);
  const PaymentMethod method = PaymentMethod::fromJson(json);
  CheckoutResult::fromBody(json);
  const panel::Order order = panel::Order::fromJson(json);
  const panel::Plan plan = panel::Plan::fromJson(json);
  if (!(panel::Plan::fromJson(plan.toJson()) == plan)) __builtin_trap();

  for (const panel::PlanPrice& price : periodsForSale(plan, plan.id)) {
    // Prices far beyond any real one may overflow the arithmetic; the panel's are small.
    if (price.cents < 0 || price.cents > 1'000'000'000'000) continue;
    const std::int64_t after = discountedPrice(coupon, price.cents);
    if (after < 0 || after > price.cents) __builtin_trap();
    couponMismatchMessage(coupon, plan.id, price.period);
    const PriceEstimate estimate = PriceEstimate::estimate(coupon, method, 500, price.cents);
    if (estimate.due < 0 || estimate.due > price.cents) __builtin_trap();
  }
  planHeadlinePrice(plan);
  yearlyFromText(plan);
  planButtonLabel(plan, 0);
  orderTitle(order);
  orderPeriodLabel(order);
  orderTypeLabel(order);
  return 0;
}
