#include "hub/executor/provider_loader.h"

#include <future>
#include <vector>

#include "hub/executor/runtime.h"
#include "log/log.h"

namespace tarsel::hub::executor {

namespace {

using constant::provider::Provider;
using constant::provider::VehicleType;

common::net::conn::Task<void> LoadOne(std::shared_ptr<Provider> provider, const char* kind) {
  if (provider->VehicleType() == VehicleType::Compatible) {
    log::Infoln("Start initial compatible provider %s", provider->Name());
  } else {
    log::Infoln("Start initial provider %s", provider->Name());
  }
  Error err = co_await provider->Initial();
  if (err) log::Errorln("initial %s provider %s error: %v", kind, provider->Name(), err);
}

template <class Map>
void LoadAll(const Map& providers, const char* kind) {
  // All loads run on the engine at once; this thread only waits for them (a thread per
  // provider would cost more than most loads: a configuration has one provider per group).
  std::vector<std::future<void>> running;
  running.reserve(providers.size());
  for (const auto& entry : providers)
    running.push_back(StartOnEngine(LoadOne(entry.second, kind)));
  for (std::future<void>& task : running) {
    try {
      task.get();
    } catch (const std::exception& e) {
      // A provider that throws is a fault in that provider; the apply still goes on.
      log::Errorln("initial %s provider error: %s", kind, e.what());
    }
  }
}

}  // namespace

void loadProvider(
    const std::map<std::string, std::shared_ptr<constant::provider::ProxyProvider>>& providers) {
  LoadAll(providers, "proxy");
}

void loadProvider(
    const std::map<std::string, std::shared_ptr<constant::provider::RuleProvider>>& providers) {
  LoadAll(providers, "rule");
}

}  // namespace tarsel::hub::executor
