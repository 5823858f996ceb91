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

}  // namespace nerovik::panel
