#include "bridge/hub.h"

#include <vector>

#include "bridge/init_methods.h"
#include "bridge/send.h"
#include "common/strfmt/sprintf.h"

namespace tarsel::bridge {

namespace {

// How a method that this build does not serve yet is answered: with the failure form of its
// reply, so the application sees a failure (never a false success) and does not wait for its
// time-out. Each such row is replaced by its real handler as the method is built.
enum class Unserved { Bool, ErrorText, EmptyText, EmptyObject, ConfigError };

MethodEntry AtOnce(std::string_view name, Lock lock, Immediate (*handler)(const Json&)) {
  return MethodEntry{name, lock, handler, nullptr};
}

MethodEntry NotServed(std::string_view name, Lock lock, Unserved form) {
  return MethodEntry{name, lock,
                     [name, form](const Json&) -> Immediate {
                       switch (form) {
                         case Unserved::Bool:
                           return {false};
                         case Unserved::ErrorText:
                           return {Sprintf("method %s is not available in this core", name)};
                         case Unserved::EmptyText:
                           return {""};
                         case Unserved::EmptyObject:
                           return {Json::object()};
                         case Unserved::ConfigError:
                           return {Json::object(), -1};
                       }
                       return {false};
                     },
                     nullptr};
}

constexpr Lock kNo = Lock::None;
constexpr Lock kYes = Lock::Bridge;

const std::vector<MethodEntry>& Table() {
  using enum Unserved;
  static const std::vector<MethodEntry> table = {
      AtOnce("initDrayl", kNo, initDrayl),
      AtOnce("getIsInit", kNo, getIsInit),
      NotServed("setupConfig", kYes, ErrorText),
      NotServed("updateConfig", kYes, ErrorText),
      NotServed("validateConfig", kNo, ErrorText),
      NotServed("getConfig", kNo, ConfigError),
      NotServed("startListener", kYes, Bool),
      NotServed("stopListener", kYes, Bool),
      AtOnce("setState", kNo, setState),
      NotServed("getProxies", kYes, EmptyObject),
      NotServed("changeProxy", kYes, ErrorText),
      NotServed("asyncTestDelay", kNo, EmptyText),
      NotServed("getTraffic", kNo, EmptyText),
      NotServed("getTotalTraffic", kNo, EmptyText),
      NotServed("resetTraffic", kNo, Bool),
      NotServed("getConnections", kYes, EmptyText),
      NotServed("closeConnections", kYes, Bool),
      NotServed("closeConnection", kYes, Bool),
      NotServed("resetConnections", kYes, Bool),
      NotServed("getExternalProviders", kYes, EmptyText),
      NotServed("getExternalProvider", kYes, EmptyText),
      NotServed("updateExternalProvider", kNo, ErrorText),
      NotServed("sideLoadExternalProvider", kYes, ErrorText),
      NotServed("updateGeoData", kNo, ErrorText),
      NotServed("startLog", kNo, Bool),
      NotServed("stopLog", kNo, Bool),
      NotServed("getCountryCode", kYes, EmptyText),
      NotServed("getMemory", kNo, EmptyText),
      NotServed("forceGc", kNo, Bool),
      NotServed("shutdown", kNo, Bool),
      NotServed("crash", kNo, Bool),
  };
  return table;
}

}  // namespace

const MethodEntry* FindMethod(std::string_view name) {
  for (const MethodEntry& entry : Table()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

std::mutex& BridgeLock() {
  static std::mutex lock;
  return lock;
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
  Immediate result;
  if (entry->lock == Lock::Bridge) {
    std::lock_guard guard(BridgeLock());
    result = entry->at_once(action.Data);
  } else {
    result = entry->at_once(action.Data);
  }
  reply.Data = std::move(result.data);
  reply.Code = result.code;
  send(reply);
}

}  // namespace tarsel::bridge
