#include "app/panel/panel_endpoints.h"

#include "app/panel/panel_client.h"

namespace nerovik::panel {

QCoro::Task<std::vector<ServerRecord>> fetchServers(PanelClient& client) {
  auto task = client.getJsonList(QStringLiteral("/api/v1/user/server/fetch"));
  const std::vector<Json> list = co_await std::move(task);
  std::vector<ServerRecord> servers;
  for (const Json& element : list)
    servers.push_back(ServerRecord::fromJson(element));
  co_return servers;
}

QCoro::Task<std::vector<Order>> fetchOrders(PanelClient& client) {
  auto task = client.getJsonList(QStringLiteral("/api/v1/user/order/fetch"));
  const std::vector<Json> list = co_await std::move(task);
  std::vector<Order> orders;
  for (const Json& element : list)
    orders.push_back(Order::fromJson(element));
  sortNewestFirst(orders);
  co_return orders;
}

QCoro::Task<std::vector<Plan>> fetchPlans(PanelClient& client) {
  auto task = client.getJsonList(QStringLiteral("/api/v1/user/plan/fetch"));
  const std::vector<Json> list = co_await std::move(task);
  std::vector<Plan> plans;
  for (const Json& element : list)
    plans.push_back(Plan::fromJson(element));
  co_return offeredPlans(std::move(plans));
}

QCoro::Task<std::vector<Notice>> fetchNotices(PanelClient& client, int pageSize) {
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("current"), QStringLiteral("1"));
  query.addQueryItem(QStringLiteral("pageSize"), QString::number(pageSize));
  auto task = client.getJsonList(QStringLiteral("/api/v1/user/notice/fetch"), query);
  const std::vector<Json> list = co_await std::move(task);
  std::vector<Notice> notices;
  for (const Json& element : list)
    notices.push_back(Notice::fromJson(element));
  co_return notices;
}

}  // namespace nerovik::panel
