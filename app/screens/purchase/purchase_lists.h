#pragma once

#include <optional>
#include <string>

#include "app/panel/panel_fwd.h"
#include "app/panel/panel_records.h"
#include "app/screens/purchase/cached_panel_list.h"
#include "app/storage/json_list_cache.h"
#include "app/storage/storage_fwd.h"

namespace nerovik::purchase {

// The plans and orders pages' lists, each kept per user in the blob store ("nv.cache.plans.<user
// key>", "nv.cache.orders.<user key>") so that the last ones show at the next start while the
// panel cannot be reached.
class PurchaseLists {
 public:
  PurchaseLists(panel::PanelClient& client, panel::PanelNotifier& session,
                storage::BlobStore& store);
  PurchaseLists(const PurchaseLists&) = delete;
  PurchaseLists& operator=(const PurchaseLists&) = delete;

  CachedPanelList<panel::Plan>& plans() { return plans_; }
  CachedPanelList<panel::Order>& orders() { return orders_; }
  // The signed-in user's key (uuid, else derived from the e-mail); none when signed out.
  std::optional<std::string> userKey() const;
  // Orders waiting for payment; 0 when signed out or nothing is known.
  int pendingOrderCount();

 private:
  panel::PanelNotifier& session_;
  storage::JsonListCache<panel::Plan> plansCache_;
  storage::JsonListCache<panel::Order> ordersCache_;
  CachedPanelList<panel::Plan> plans_;
  CachedPanelList<panel::Order> orders_;
};

// The signed-in user's plan id; 0 without a subscription or plan.
std::int64_t currentPlanId(const panel::PanelNotifier& session);
// The plan with `id`: from the plans list shown, else asked of the panel.
QCoro::Task<std::optional<panel::Plan>> findPlan(PurchaseLists& lists, panel::PanelClient& client,
                                                 std::int64_t id);

}  // namespace nerovik::purchase
