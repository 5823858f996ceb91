/*
 * Fetches the panel's lists and turns them into typed records. The functions share fetchRecords,
 * which reads the list through PanelClient::getJsonList; orders are then sorted and plans narrowed
 * to the offered ones, while servers and notices keep the panel's order. The client is held by
 * reference and must outlive the returned task.
 */
#include "app/panel/panel_endpoints.h"

#include "app/panel/panel_client.h"

namespace nerovik::panel {

namespace {

// The records of a panel list, in the panel's order.
template <class Record>
QCoro::Task<std::vector<Record>> fetchRecords(PanelClient& client, QString path,
                                              QUrlQuery query = {}) {
  auto task = client.getJsonList(std::move(path), std::move(query));
  const std::vector<Json> list = co_await std::move(task);
  std::vector<Record> records;
  // getJsonList has already dropped elements that are not objects, so fromJson is given objects
  // only.
  for (const Json& element : list)
    records.push_back(Record::fromJson(element));
  co_return records;
}

}  // namespace

QCoro::Task<std::vector<ServerRecord>> fetchServers(PanelClient& client) {
  // Passes the inner task on without awaiting it; the path is moved into that coroutine's frame.
  return fetchRecords<ServerRecord>(client, QStringLiteral("/api/v1/user/server/fetch"));
}

QCoro::Task<std::vector<Order>> fetchOrders(PanelClient& client) {
  auto fetching = fetchRecords<Order>(client, QStringLiteral("/api/v1/user/order/fetch"));
  std::vector<Order> orders = co_await std::move(fetching);
  sortNewestFirst(orders);
  co_return orders;
}

QCoro::Task<std::vector<Plan>> fetchPlans(PanelClient& client) {
  auto fetching = fetchRecords<Plan>(client, QStringLiteral("/api/v1/user/plan/fetch"));
  std::vector<Plan> plans = co_await std::move(fetching);
  co_return offeredPlans(std::move(plans));
}

QCoro::Task<std::vector<Notice>> fetchNotices(PanelClient& client, int pageSize) {
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("current"), QStringLiteral("1"));
  query.addQueryItem(QStringLiteral("pageSize"), QString::number(pageSize));
  return fetchRecords<Notice>(client, QStringLiteral("/api/v1/user/notice/fetch"),
                              std::move(query));
}

}  // namespace nerovik::panel
