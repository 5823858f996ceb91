#pragma once
// The quick start of the platform's VPN service: with the engine loaded as a native library,
// the stored current profile starts without the application's window.
#include <qcoro/qcorotask.h>
#include <functional>
#include <string>

#include "app/core/core_library.h"
#include "app/records/core_config.h"

namespace nerovik::core {

struct QuickStartInputs {
  records::InitParams initParams;  // the home directory and the operating system's version
  records::DraylConfig settings;   // the saved core settings
  bool hasCurrentProfile = false;
  records::CoreState state;
  std::function<void()> copyGeoAssets;
  // Builds the setup parameters of the current profile from core settings.
  std::function<QCoro::Task<records::SetupParams>(records::DraylConfig)> buildSetupParams;
  // Calls the platform's VPN service on the "vpn" channel.
  std::function<void(const std::string& method, const records::Json& argument)> callVpnService;
  std::function<void()> endProcess;
};

// Logs "quick start" and copies the geodata files; with a current profile, starts the library
// with its setup parameters (TUN off in the settings) and logs the answer. A failure asks the
// VPN service to "stop" and ends the process; otherwise the service is asked to "start" with
// the library's VPN options and the listeners open.
QCoro::Task<> quickStart(CoreLibrary& library, QuickStartInputs inputs);

}  // namespace nerovik::core
