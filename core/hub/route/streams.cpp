// GET /traffic, /memory and /logs: items pushed once a second or as log events happen.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <ctime>
#include <thread>

#include "hub/route/reply.h"
#include "hub/route/routes.h"
#include "hub/route/stream_sink.h"
#include "log/log.h"
#include "tunnel/statistic/manager.h"

namespace tarsel::hub::route {

namespace asio = boost::asio;

namespace {

constexpr size_t kLogQueue = 1024;

// Sends make_item()'s text once a second, the first a second after the start.
template <class MakeItem>
Task<void> Tick(Request& r, ResponseWriter& w, MakeItem make_item) {
  std::unique_ptr<StreamSink> sink = co_await StreamSink::Open(r, w);
  if (!sink) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    next += std::chrono::seconds(1);
    timer.expires_at(next);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    if (Error err = co_await sink->Send(make_item())) co_return;
  }
}

Task<void> traffic(Request& r, ResponseWriter& w) {
  co_await Tick(r, w, [] {
    auto& m = tunnel::statistic::DefaultManager();
    const auto [up, down] = m.Now();
    const auto [up_total, down_total] = m.Total();
    return EncodeJSON(nlohmann::ordered_json{
        {"up", up}, {"down", down}, {"upTotal", up_total}, {"downTotal", down_total}});
  });
}

Task<void> memory(Request& r, ResponseWriter& w) {
  bool first = true;
  co_await Tick(r, w, [&first] {
    // The first tick reports 0, as the measurement before it has no earlier value.
    uint64_t inuse = first ? 0 : tunnel::statistic::DefaultManager().Memory();
    first = false;
    return EncodeJSON(nlohmann::ordered_json{{"inuse", inuse}, {"oslimit", uint64_t{0}}});
  });
}

std::string WallClock() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

std::optional<log::LogLevel> LevelByName(const std::string& name) {
  for (int32_t v = 0; v <= 4; ++v)
    if (log::LogLevel(v).String() == name) return log::LogLevel(v);
  return std::nullopt;
}

using EventQueue =
    asio::experimental::concurrent_channel<void(boost::system::error_code, log::Event)>;

Task<void> getLogs(Request& r, ResponseWriter& w) {
  std::optional<std::string> level_name = r.QueryValue("level");
  std::optional<log::LogLevel> level = LevelByName(level_name.value_or("info"));
  if (!level) {
    co_await RenderError(w, 400, ErrBadRequest);
    co_return;
  }
  const bool structured = r.Query("format") == "structured";
  std::unique_ptr<StreamSink> sink = co_await StreamSink::Open(r, w);
  if (!sink) co_return;

  auto queue = std::make_shared<EventQueue>(co_await asio::this_coro::executor, kLogQueue);
  log::Subscription subscription = log::Subscribe();
  // The subscription's queue blocks its reader: a thread moves its events on without waiting,
  // dropping those that find the stream's queue full, so a slow client never holds up the log.
  std::thread([subscription, queue] {
    while (std::optional<log::Event> event = subscription->Receive())
      queue->try_send(boost::system::error_code{}, std::move(*event));
    queue->close();
  }).detach();

  for (;;) {
    auto [ec, event] = co_await queue->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    if (event.LogLevel < *level) continue;
    std::string item;
    if (structured) {
      std::string name = event.Type();
      if (name == "warning") name = "warn";
      item = EncodeJSON(nlohmann::ordered_json{{"time", WallClock()},
                                               {"level", name},
                                               {"message", event.Payload},
                                               {"fields", nlohmann::ordered_json::array()}});
    } else {
      item = EncodeJSON(nlohmann::ordered_json{{"type", event.Type()}, {"payload", event.Payload}});
    }
    if (Error err = co_await sink->Send(item)) break;
  }
  log::UnSubscribe(subscription);
}

}  // namespace

void streamRoutes(Router& r) {
  r.Handle("GET", "/logs", getLogs);
  r.Handle("GET", "/traffic", traffic);
  r.Handle("GET", "/memory", memory);
}

}  // namespace tarsel::hub::route
