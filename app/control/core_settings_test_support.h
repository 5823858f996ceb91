#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/control/local_dns_settings.h"
#include "app/records/settings.h"
#include "app/state/app_global_state.h"
#include "support/ports.h"

namespace nerovik::control::testing {

// The app-wide state as after the settings load, with empty settings; true, so that a fixture
// can run it as a member's initializer before the members that read the state.
inline bool loadEmptySettings(state::AppGlobalState& global) {
  global.init(10);
  global.setConfig(std::make_shared<const records::Config>());
  return true;
}

// Settings whose core stays on loopback: a free mixed port, no DNS server of its own.
inline records::Config loopbackSettings(std::uint16_t mixedPort) {
  records::Config config = localDnsSettings(mixedPort);
  config.patchDraylConfig.dns.listen = "127.0.0.1:" + std::to_string(nerovik::testing::FreePort());
  return config;
}

}  // namespace nerovik::control::testing
