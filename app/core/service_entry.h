#pragma once
// The way in of a platform's VPN service that loads the engine as a native library: it sets the
// service mode, answers the service on the "vpn" channel, and either starts the stored current
// profile at once ("quick") or links the library to the application's main execution context.
// The desktop application starts through its normal entry point and never comes here.
#include <qcoro/qcorotask.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/core_library.h"
#include "app/core/quick_start.h"
#include "platform/vpnservice/vpn_service.h"

namespace nerovik::core {

// The name under which the application's main execution context registers its port.
inline constexpr char kMainContextPortName[] = "NerovikMainIsolate";

struct ServiceEntryInputs {
  CoreLibrary* library = nullptr;
  // None: the service's calls go unanswered and the quick start's calls go nowhere.
  platform::vpnservice::VpnServiceChannel* channel = nullptr;
  std::function<void()> enterServiceMode;
  // The saved settings into the app-wide state.
  std::function<void()> loadSettings;
  std::function<void()> forceGc;
  // Made after the settings are loaded; its VPN service calls go to `channel`.
  std::function<QuickStartInputs()> quickStartInputs;
  std::function<std::shared_ptr<platform::vpnservice::MainContextPort>(const std::string& name)>
      lookupPort;
};

QCoro::Task<> runServiceEntry(std::vector<std::string> arguments, ServiceEntryInputs inputs);

}  // namespace nerovik::core
