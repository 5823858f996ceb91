#pragma once

#include <cstdint>
#include <string>

#include "app/records/settings.h"
#include "support/ports.h"

namespace nerovik::control::testing {

// Settings whose core stays on loopback: a free mixed port, no DNS server of its own.
inline records::Config loopbackSettings(std::uint16_t mixedPort) {
  records::Config config;
  config.patchDraylConfig.mixedPort = mixedPort;
  records::Dns& dns = config.patchDraylConfig.dns;
  dns.enable = false;
  dns.listen = "127.0.0.1:" + std::to_string(nerovik::testing::FreePort());
  dns.defaultNameserver = {"127.0.0.1"};
  dns.nameserver = {"127.0.0.1"};
  dns.fallback = {};
  dns.proxyServerNameserver = {};
  dns.nameserverPolicy = {};
  dns.fallbackFilter.geoip = false;
  return config;
}

}  // namespace nerovik::control::testing
