// /connections: the table of live connections (once, or as a WebSocket stream) and closing them.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "hub/route/proxy_routes.h"
#include "hub/route/reply.h"
#include "hub/route/routes.h"
#include "hub/route/websocket.h"
#include "log/log.h"
#include "tunnel/statistic/manager.h"
#include "tunnel/statistic/tracker.h"

namespace tarsel::hub::route {

namespace {

namespace asio = boost::asio;
using tunnel::statistic::DefaultManager;

std::string SnapshotText() {
  nlohmann::ordered_json snapshot = DefaultManager().Snapshot();
  return EncodeJSON(snapshot);
}

Task<void> getConnections(Request& r, ResponseWriter& w) {
  if (r.Header("Upgrade") != "websocket") {
    co_await RenderJSONText(w, 200, SnapshotText());
    co_return;
  }
  int64_t interval = 1000;
  if (const std::string text = r.Query("interval"); !text.empty()) {
    // A stream needs a positive period.
    std::optional<int64_t> parsed = ParseTimeout(text, INT64_MIN / 10, INT64_MAX / 10);
    if (!parsed || *parsed <= 0) {
      co_await RenderError(w, 400, ErrBadRequest);
      co_return;
    }
    interval = *parsed;
  }
  Result<common::net::conn::ConnPtr> conn = co_await wsUpgrade(r, w);
  if (!conn.ok()) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    const std::string item = SnapshotText();
    if (Error err = co_await wsWriteServerText(
            **conn, {reinterpret_cast<const uint8_t*>(item.data()), item.size()}))
      break;
    next += std::chrono::milliseconds(interval);
    timer.expires_at(next);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) break;
  }
  (*conn)->Close();
}

Task<void> closeAllConnections(Request&, ResponseWriter& w) {
  DefaultManager().Range([](const tunnel::statistic::TrackerPtr& tracker) {
    if (Error err = tracker->Close()) log::Debugln("close connection %s: %v", tracker->ID(), err);
    return true;
  });
  co_await RenderNoContent(w);
}

Task<void> closeConnection(Request& r, ResponseWriter& w) {
  if (auto tracker = DefaultManager().Get(r.Param("id"))) (void)tracker->Close();
  co_await RenderNoContent(w);
}

}  // namespace

void connectionRouter(Router& r) {
  r.Handle("GET", "/connections", getConnections);
  r.Handle("GET", "/connections/", getConnections);
  r.Handle("DELETE", "/connections", closeAllConnections);
  r.Handle("DELETE", "/connections/", closeAllConnections);
  r.Handle("DELETE", "/connections/{id}", closeConnection);
}

}  // namespace tarsel::hub::route
