/*
 * Keeps two cached lists, plans and orders, fed by panel requests, and answers small questions
 * from them. The user key reaches both lists through a callback into the session, not as a stored
 * value, so one object serves successive sign-ins. Counting pending orders reads only what is
 * shown, while a plan lookup can go on to ask the panel.
 */
#include "app/screens/purchase/purchase_lists.h"

#include <algorithm>

#include "app/panel/panel_endpoints.h"
#include "app/panel/panel_notifier.h"
#include "app/profiles/subscription_refresh.h"
#include "app/screens/purchase/purchase_requests.h"

namespace nerovik::purchase {

// The fetch callbacks hold client by reference, so it must outlive this object.
PurchaseLists::PurchaseLists(panel::PanelClient& client, panel::PanelNotifier& session,
                             storage::BlobStore& store)
    : session_(session),
      plansCache_("plans", store),
      ordersCache_("orders", store),
      plans_([&client] { return panel::fetchPlans(client); }, [this] { return userKey(); },
             plansCache_),
      orders_([&client] { return panel::fetchOrders(client); }, [this] { return userKey(); },
              ordersCache_) {}

std::optional<std::string> PurchaseLists::userKey() const {
  return profiles::signedInUserKey(session_.state());
}

int PurchaseLists::pendingOrderCount() {
  const std::optional<std::vector<panel::Order>> orders = orders_.shown();
  if (!orders) return 0;
  return static_cast<int>(std::count_if(orders->begin(), orders->end(), [](const panel::Order& o) {
    return o.status == panel::OrderStatus::pending;
  }));
}

// An id below 1 counts as no plan.
std::int64_t currentPlanId(const panel::PanelNotifier& session) {
  const auto& subscription = session.state().subscription;
  return subscription && subscription->planId >= 1 ? subscription->planId : 0;
}

QCoro::Task<std::optional<panel::Plan>> findPlan(PurchaseLists& lists, panel::PanelClient& client,
                                                 std::int64_t id) {
  if (const auto plans = lists.plans().shown()) {
    for (const panel::Plan& plan : *plans) {
      if (plan.id == id) co_return plan;
    }
  }
  // Reached when nothing is shown or no shown plan matches.
  auto fetching = fetchPlanById(client, id);
  co_return co_await std::move(fetching);
}

}  // namespace nerovik::purchase
