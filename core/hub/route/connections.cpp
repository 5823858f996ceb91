// /connections: the table of live connections (once, or as a WebSocket stream) and closing them.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "hub/executor/runtime.h"
#include "hub/route/proxy_routes.h"
#include "hub/route/reply.h"
#include "hub/route/routes.h"
#include "hub/route/websocket.h"
#include "log/log.h"
#include "tunnel/statistic/manager.h"
#include "tunnel/statistic/snapshot_json.h"
#include "tunnel/statistic/tracker.h"

namespace tarsel::hub::route {

namespace {

namespace asio = boost::asio;
using tunnel::statistic::DefaultManager;

// The table as EncodeJSON writes it, built on the engine's shared threads: with thousands of
// connections it takes milliseconds that the relays sharing this connection's thread should
// not wait for. A large table is written in pieces of records on several of those threads at
// once (10,000 records take some 60-80 ms on one), then joined.
constexpr common::jsontext::Options kSnapshotTextOptions{.escape_html = true,
                                                         .replace_invalid_utf8 = true};

Task<std::string> SnapshotText() {
  co_return co_await asio::co_spawn(
      hub::executor::EngineExecutor(),
      []() -> Task<std::string> {
        constexpr size_t kRecordsPerPiece = 1024;
        struct Table {
          tunnel::statistic::Snapshot snapshot;
          std::vector<std::string> pieces;
          std::vector<std::exception_ptr> errors;
        };
        auto table = std::make_shared<Table>();
        table->snapshot = DefaultManager().Snapshot();
        const size_t n = table->snapshot.Connections.size();
        const size_t count = std::max<size_t>(1, (n + kRecordsPerPiece - 1) / kRecordsPerPiece);
        table->pieces.resize(count);
        table->errors.resize(count);
        using Done = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
        auto done = std::make_shared<Done>(co_await asio::this_coro::executor, count);
        for (size_t i = 0; i < count; ++i) {
          asio::post(hub::executor::EngineExecutor(), [table, done, i, n, count] {
            try {
              table->pieces[i] = tunnel::statistic::RecordsText(
                  table->snapshot, n * i / count, n * (i + 1) / count, kSnapshotTextOptions);
            } catch (...) {
              table->errors[i] = std::current_exception();
            }
            done->try_send(boost::system::error_code{});
          });
        }
        for (size_t i = 0; i < count; ++i) {
          auto [ec] = co_await done->async_receive(asio::as_tuple(asio::use_awaitable));
          (void)ec;
        }
        for (const std::exception_ptr& error : table->errors) {
          if (error) std::rethrow_exception(error);
        }
        std::string text = tunnel::statistic::JoinJSONText(table->snapshot, table->pieces);
        text.push_back('\n');
        co_return text;
      },
      asio::use_awaitable);
}

Task<void> getConnections(Request& r, ResponseWriter& w) {
  if (r.Header("Upgrade") != "websocket") {
    co_await RenderJSONText(w, 200, co_await SnapshotText());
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
    const std::string item = co_await SnapshotText();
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
