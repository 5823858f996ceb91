#include "bridge/hub.h"

#include <new>
#include <nlohmann/json.hpp>
#include <vector>

#include "bridge/config_methods.h"
#include "bridge/init_methods.h"
#include "bridge/log_forwarder.h"
#include "bridge/process_methods.h"
#include "bridge/provider_methods.h"
#include "bridge/proxy_methods.h"
#include "bridge/send.h"
#include "bridge/workers.h"
#include "tunnel/statistic/memory_release.h"

namespace tarsel::bridge {

namespace {

MethodEntry AtOnce(std::string_view name, Lock lock, Immediate (*handler)(const Json&)) {
  return MethodEntry{name, lock, handler, nullptr};
}

MethodEntry Background(std::string_view name, Lock lock,
                       void (*handler)(const Json&, ReplyFunction)) {
  return MethodEntry{name, lock, nullptr, handler};
}

constexpr Lock kNo = Lock::None;
constexpr Lock kYes = Lock::Bridge;
constexpr Lock kAfterDecoding = Lock::AfterDecoding;
constexpr Lock kInBackground = Lock::InBackground;

const std::vector<MethodEntry>& Table() {
  static const std::vector<MethodEntry> table = {
      AtOnce("initDrayl", kNo, initDrayl),
      AtOnce("getIsInit", kNo, getIsInit),
      AtOnce("setupConfig", kYes, onSetupConfig),
      AtOnce("updateConfig", kAfterDecoding, onUpdateConfig),
      AtOnce("validateConfig", kNo, onValidateConfig),
      AtOnce("getConfig", kNo, onGetConfig),
      AtOnce("startListener", kYes, onStartListener),
      AtOnce("stopListener", kYes, onStopListener),
      AtOnce("setState", kNo, setState),
      AtOnce("getProxies", kYes, onGetProxies),
      Background("changeProxy", kYes, onChangeProxy),
      Background("asyncTestDelay", kNo, onAsyncTestDelay),
      AtOnce("getTraffic", kNo, onGetTraffic),
      AtOnce("getTotalTraffic", kNo, onGetTotalTraffic),
      AtOnce("resetTraffic", kNo, onResetTraffic),
      AtOnce("getConnections", kYes, onGetConnections),
      AtOnce("closeConnections", kYes, onCloseConnections),
      AtOnce("closeConnection", kYes, onCloseConnection),
      AtOnce("resetConnections", kYes, onResetConnections),
      AtOnce("getExternalProviders", kYes, onGetExternalProviders),
      AtOnce("getExternalProvider", kYes, onGetExternalProvider),
      Background("updateExternalProvider", kNo, onUpdateExternalProvider),
      Background("sideLoadExternalProvider", kInBackground, onSideLoadExternalProvider),
      Background("updateGeoData", kNo, onUpdateGeoData),
      AtOnce("startLog", kNo, onStartLog),
      AtOnce("stopLog", kNo, onStopLog),
      Background("getCountryCode", kInBackground, onGetCountryCode),
      Background("getMemory", kNo, onGetMemory),
      AtOnce("forceGc", kNo, onForceGc),
      AtOnce("shutdown", kNo, onShutdown),
      AtOnce("crash", kNo, onCrash),
  };
  return table;
}

// A configuration's setup frees megabytes of parse temporaries (the text, its tree, the raw
// configuration) only once its request is gone, after the engine's own release ran: without a
// second one they stayed resident, a third of the idle figure with thousands of proxies.
bool LeavesParseTemporaries(std::string_view method) {
  return method == "setupConfig";
}

}  // namespace

const MethodEntry* FindMethod(std::string_view name) {
  for (const MethodEntry& entry : Table()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

HandOverLock& BridgeLock() {
  static HandOverLock lock;
  return lock;
}

Immediate runAtOnce(const MethodEntry& entry, const Json& data) {
  if (entry.lock == Lock::Bridge) {
    std::lock_guard guard(BridgeLock());
    return entry.at_once(data);
  }
  return entry.at_once(data);
}

void handleAction(const Action& action, ActionResult reply) {
  const MethodEntry* entry = FindMethod(action.Method);
  if (entry == nullptr) return;
  if (entry->background) {
    entry->background(action.Data, [reply](std::string text) mutable {
      reply.Data = std::move(text);
      reply.Code = 0;
      send(reply);
    });
    return;
  }
  Immediate result = runAtOnce(*entry, action.Data);
  reply.Data = std::move(result.data);
  reply.DataText = std::move(result.data_text);
  reply.Code = result.code;
  send(reply);
}

void RequestDispatcher::Dispatch(Action action, ActionResult reply) {
  const MethodEntry* entry = FindMethod(action.Method);
  if (entry == nullptr) return;
  const bool waits_for_lock = entry->lock == Lock::Bridge || entry->lock == Lock::AfterDecoding;
  WorkerPool& pool = waits_for_lock ? locked_requests_ : requests_;
  Error err;
  try {
    err = pool.Submit([action = std::move(action), reply]() mutable {
      handleAction(action, std::move(reply));
      if (LeavesParseTemporaries(action.Method)) {
        action.Data = Json();
        tunnel::statistic::ReleaseFreedMemory();
      }
    });
  } catch (const std::bad_alloc&) {
    err = Error::New("requests: out of memory");
  }
  if (!err) return;
  reply.Data = err.text();
  reply.Code = -1;
  send(reply);
}

void Dispatch(Action action, ActionResult reply) {
  static RequestDispatcher dispatcher(RequestWorkers(), LockedWorkers());
  dispatcher.Dispatch(std::move(action), std::move(reply));
}

}  // namespace tarsel::bridge
