#pragma once

#include <qcoro/qcorotask.h>
#include <vector>

#include "app/panel/panel_records.h"

namespace nerovik::panel {

class PanelClient;

// The panel's servers in its own order ("/api/v1/user/server/fetch").
QCoro::Task<std::vector<ServerRecord>> fetchServers(PanelClient& client);

}  // namespace nerovik::panel
