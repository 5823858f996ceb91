#pragma once
// Proxies, delay tests, traffic and connections: "getProxies", "changeProxy",
// "asyncTestDelay", "getTraffic", "getTotalTraffic", "resetTraffic", "getConnections",
// "closeConnections", "closeConnection" and "resetConnections".
#include <cstddef>

#include "bridge/hub.h"

namespace tarsel::bridge {

// How many delay tests run at once in the whole process; the others wait for a thread.
inline constexpr std::ptrdiff_t kDelayTestSlots = 50;

Immediate onGetProxies(const Json& data);
// Takes the bridge lock and keeps it until the change is done; replies after releasing it.
void onChangeProxy(const Json& data, ReplyFunction reply);
void onAsyncTestDelay(const Json& data, ReplyFunction reply);
Immediate onGetTraffic(const Json& data);
Immediate onGetTotalTraffic(const Json& data);
Immediate onResetTraffic(const Json& data);
Immediate onGetConnections(const Json& data);
Immediate onCloseConnections(const Json& data);
Immediate onCloseConnection(const Json& data);
Immediate onResetConnections(const Json& data);

}  // namespace tarsel::bridge
