/*
 * Starts from a default Config and replaces just the mixed port and DNS fields.
 */
#include "app/control/local_dns_settings.h"

namespace nerovik::control {

records::Config localDnsSettings(std::int64_t mixedPort) {
  records::Config config;
  config.patchDraylConfig.mixedPort = mixedPort;
  records::Dns& dns = config.patchDraylConfig.dns;
  dns.enable = false;
  dns.defaultNameserver = {"127.0.0.1"};
  dns.nameserver = {"127.0.0.1"};
  // Cleared explicitly so that no server from the record's defaults stays in use.
  dns.fallback = {};
  dns.proxyServerNameserver = {};
  dns.nameserverPolicy = {};
  dns.fallbackFilter.geoip = false;
  return config;
}

}  // namespace nerovik::control
