#pragma once

#include <qcoro/qcorotask.h>
#include <vector>

#include "app/panel/panel_records.h"

namespace nerovik::panel {

class PanelClient;

// The panel's servers in its own order ("/api/v1/user/server/fetch").
QCoro::Task<std::vector<ServerRecord>> fetchServers(PanelClient& client);
// The user's orders, newest first ("/api/v1/user/order/fetch").
QCoro::Task<std::vector<Order>> fetchOrders(PanelClient& client);
// The plans offered for purchase, by sort order ("/api/v1/user/plan/fetch").
QCoro::Task<std::vector<Plan>> fetchPlans(PanelClient& client);
// The first page of notices in the panel's order, newest first ("/api/v1/user/notice/fetch").
QCoro::Task<std::vector<Notice>> fetchNotices(PanelClient& client, int pageSize = 20);

}  // namespace nerovik::panel
