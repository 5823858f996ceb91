// Feeds arbitrary panel answers to the lenient readers: every record must come out of any JSON
// without a crash, and the records the app caches must read back equal from what they write.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "app/panel/json_readers.h"
#include "app/panel/panel_client.h"
#include "app/panel/panel_errors.h"
#include "app/panel/panel_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nerovik::panel;
  const auto json = nlohmann::ordered_json::parse(data, data + size, nullptr,
                                                  /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  const Json body = asJsonMap(json);
  panelErrorText(body, 400);
  jsonTime(&json);
  jsonInt(&json);

  const PanelUser user = PanelUser::fromJson(json);
  PanelUser::fromJson(user.toJson());
  const UserSubscription subscription = UserSubscription::fromJson(json);
  if (!(UserSubscription::fromJson(subscription.toJson()) == subscription)) __builtin_trap();
  UserReminders::fromJson(json, json);
  std::vector<Order> orders = {Order::fromJson(json), Order::fromJson(body)};
  // The cache writes milliseconds, which read back as such only from 1973 on (smaller numbers
  // are seconds); earlier times are no order's.
  const auto cacheable = [](const std::optional<QDateTime>& time) {
    return !time || time->toMSecsSinceEpoch() > 100'000'000'000;
  };
  if (cacheable(orders[0].createdAt) && cacheable(orders[0].paidAt) &&
      !(Order::fromJson(orders[0].toJson()) == orders[0]))
    __builtin_trap();
  const Plan plan = Plan::fromJson(json);
  if (!(Plan::fromJson(plan.toJson()) == plan)) __builtin_trap();
  sortNewestFirst(orders);
  offeredPlans({Plan::fromJson(json)});
  Notice::fromJson(json);
  ServerRecord::fromJson(json);
  return 0;
}
