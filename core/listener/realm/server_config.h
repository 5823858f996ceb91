#pragma once
// The settings of one realm server (a "hysteria2-realm" entry).
#include <string>
#include <vector>

#include "listener/config/tls_keys.h"

namespace tarsel::listener::realm {

struct Hysteria2RealmServer : config::TlsKeys {
  bool Enable = false;
  std::string Listen;      // "host:port" items separated by ","
  std::string Token;       // the realm token; empty refuses every register and connect
  int MaxRealms = 0;       // 0 or less: no limit
  int MaxRealmsPerIP = 0;  // 0 or less: no limit
  std::string TrustedProxyHeader;
  std::string RealmNamePattern;   // empty: the default pattern
  std::vector<std::string> ALPN;  // kept; the service offers no application protocols
  friend bool operator==(const Hysteria2RealmServer&, const Hysteria2RealmServer&) = default;
};

}  // namespace tarsel::listener::realm
