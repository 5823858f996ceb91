#include "bridge/proxy_methods.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>

#include "bridge/config_methods.h"
#include "bridge/payload.h"
#include "bridge/workers.h"
#include "common/utils/ranges.h"
#include "component/resolver/resolver.h"
#include "context/cancel/context.h"
#include "hub/executor/runtime.h"
#include "hub/executor/selectable.h"
#include "log/log.h"
#include "tunnel/statistic/manager.h"
#include "tunnel/statistic/snapshot_json.h"
#include "tunnel/statistic/tracker.h"

namespace tarsel::bridge {

namespace {

using context::cancel::Context;

std::string ChangeProxy(const Json& data) {
  std::string group_name, proxy_name;
  if (Error err =
          ReadPayloadTexts(data, {{"group-name", &group_name}, {"proxy-name", &proxy_name}})) {
    return err.text();
  }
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
  const common::utils::IntRanges<uint16_t> any_status{};
  Result<uint16_t> result = co_await proxy->URLTest(ctx, url, any_status);
  cancel();
  co_return result;
}

// Runs on a delay-test thread, so at most kDelayTestSlots at once.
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
  // Each proxy writes its own JSON object; the reply joins those texts as they are. Reading
  // each back into a tree only to write it again cost most of the time for a large
  // subscription, all of it under the bridge lock.
  const ProxyTable table = proxiesWithProviders();
  std::string text = "{";
  for (const auto& [name, proxy] : table) {
    if (text.size() > 1) text += ',';
    text += Json(name).dump(-1, ' ', false, Json::error_handler_t::replace);
    text += ':';
    // Checked without building anything: text that is not JSON must not break the reply.
    std::string object = proxy->MarshalJSON();
    text += Json::accept(object) ? object : "{}";
  }
  text += '}';
  return {Json(), 0, std::move(text)};
}

void onChangeProxy(const Json& data, ReplyFunction reply) {
  // The change runs in the request's own task, which already waits on the bridge's locked
  // thread: a task of its own would add nothing but a thread.
  std::unique_lock lock(BridgeLock());
  std::string result = ChangeProxy(data);
  lock.unlock();
  reply(std::move(result));
}

void onAsyncTestDelay(const Json& data, ReplyFunction reply) {
  RunInBackground(
      DelayTestWorkers(), [data, reply] { reply(TestDelay(data)); }, reply);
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
    return {tunnel::statistic::ToJSONText(tunnel::statistic::DefaultManager().Snapshot())};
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
