#include "bridge/proxy_methods.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <semaphore>
#include <thread>

#include "bridge/config_methods.h"
#include "bridge/payload.h"
#include "common/utils/ranges.h"
#include "component/resolver/resolver.h"
#include "context/cancel/context.h"
#include "hub/executor/runtime.h"
#include "hub/executor/selectable.h"
#include "log/log.h"
#include "tunnel/statistic/manager.h"
#include "tunnel/statistic/tracker.h"

namespace tarsel::bridge {

namespace {

using context::cancel::Context;

std::counting_semaphore<kDelayTestSlots>& DelayTestSlots() {
  static std::counting_semaphore<kDelayTestSlots> slots(kDelayTestSlots);
  return slots;
}

std::string ChangeProxy(const Json& data) {
  Result<Json> doc = PayloadObject(data);
  if (!doc) return doc.error().text();
  std::string group_name, proxy_name;
  if (Error err = ReadMember(*doc, "group-name", group_name)) return err.text();
  if (Error err = ReadMember(*doc, "proxy-name", proxy_name)) return err.text();
  const ProxyTable table = proxiesWithProviders();
  const auto it = table.find(group_name);
  if (it == table.end()) return "Not found group";
  const constant::Proxy& group = *it->second;
  if (!hub::executor::SelectAble(group)) return "Group is not selectable";
  if (proxy_name.empty()) {
    hub::executor::ForceSet(group, "");
    return "";
  }
  Error err = hub::executor::Set(group, proxy_name);
  return err ? err.text() : "";
}

struct Delay {
  std::string URL;
  std::string Name;
  int32_t Value = -1;
};

std::string DelayText(const Delay& delay) {
  return Json{{"url", delay.URL}, {"name", delay.Name}, {"value", delay.Value}}.dump();
}

common::net::conn::Task<Result<uint16_t>> TestOnEngine(std::shared_ptr<constant::Proxy> proxy,
                                                       std::string url, int64_t timeout_ms) {
  auto executor = co_await boost::asio::this_coro::executor;
  const auto deadline =
      common::net::conn::Clock::now() + std::chrono::milliseconds(std::max<int64_t>(timeout_ms, 0));
  auto [ctx, cancel] = Context::WithDeadline(Context::Background(), executor, deadline);
  Result<uint16_t> result = co_await proxy->URLTest(ctx, url, common::utils::IntRanges<uint16_t>{});
  cancel();
  co_return result;
}

// Runs in a thread of its own once it holds a slot.
std::string TestDelay(const Json& data) {
  Result<Json> doc = PayloadObject(data);
  if (!doc) return "";
  Delay delay;
  std::string url;
  int64_t timeout = 0;
  if (ReadMember(*doc, "proxy-name", delay.Name) || ReadMember(*doc, "test-url", url) ||
      ReadMember(*doc, "timeout", timeout)) {
    return "";
  }
  const ProxyTable table = proxiesWithProviders();
  const auto it = table.find(delay.Name);
  if (it == table.end()) return DelayText(delay);
  delay.URL = url.empty() ? DefaultTestURL() : url;
  if (timeout <= 0) return DelayText(delay);  // the deadline has passed already
  try {
    Result<uint16_t> measured =
        hub::executor::RunSync(TestOnEngine(it->second, delay.URL, timeout));
    if (measured && *measured != 0) delay.Value = *measured;
  } catch (const std::exception&) {
    // A test that throws is a failed test.
  }
  return DelayText(delay);
}

std::string TrafficText(std::pair<int64_t, int64_t> up_down) {
  return Json{{"down", up_down.second}, {"up", up_down.first}}.dump();
}

}  // namespace

Immediate onGetProxies(const Json&) {
  Json proxies = Json::object();
  for (const auto& [name, proxy] : proxiesWithProviders()) {
    Json object = Json::parse(proxy->MarshalJSON(), nullptr, false);
    proxies[name] = object.is_discarded() ? Json::object() : std::move(object);
  }
  return {std::move(proxies)};
}

void onChangeProxy(const Json& data, ReplyFunction reply) {
  std::unique_lock lock(BridgeLock());
  std::thread([lock = std::move(lock), data, reply = std::move(reply)]() mutable {
    std::string result = ChangeProxy(data);
    lock.unlock();
    reply(std::move(result));
  }).detach();
}

void onAsyncTestDelay(const Json& data, ReplyFunction reply) {
  std::thread([data, reply = std::move(reply)] {
    DelayTestSlots().acquire();
    std::string result = TestDelay(data);
    DelayTestSlots().release();
    reply(std::move(result));
  }).detach();
}

Immediate onGetTraffic(const Json&) {
  return {TrafficText(tunnel::statistic::DefaultManager().Now())};
}

Immediate onGetTotalTraffic(const Json&) {
  return {TrafficText(tunnel::statistic::DefaultManager().Total())};
}

Immediate onResetTraffic(const Json&) {
  tunnel::statistic::DefaultManager().ResetStatistic();
  return {true};
}

Immediate onGetConnections(const Json&) {
  try {
    Json snapshot = tunnel::statistic::DefaultManager().Snapshot();
    return {snapshot.dump()};
  } catch (const std::exception& e) {
    std::printf("Error: %s\n", e.what());
    return {""};
  }
}

Immediate onCloseConnections(const Json&) {
  // Every connection is closed, also after one whose close fails.
  tunnel::statistic::DefaultManager().Range([](const tunnel::statistic::TrackerPtr& tracker) {
    if (Error err = tracker->Close()) log::Debugln("close connection %s: %v", tracker->ID(), err);
    return true;
  });
  return {true};
}

Immediate onCloseConnection(const Json& data) {
  Result<std::string> id = PayloadText(data);
  if (!id) return {false};
  auto tracker = tunnel::statistic::DefaultManager().Get(*id);
  if (tracker == nullptr) return {false};
  (void)tracker->Close();
  return {true};
}

Immediate onResetConnections(const Json&) {
  component::resolver::ResetConnection();
  return {true};
}

}  // namespace tarsel::bridge
