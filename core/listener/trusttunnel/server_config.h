#pragma once
// The settings a TrustTunnel listener is started with ("trusttunnel" entries of "listeners").
#include <map>
#include <string>
#include <vector>

#include "listener/config/tls_keys.h"

namespace tarsel::listener::trusttunnel {

struct TrustTunnelServer : config::TlsKeys {
  bool Enable = false;
  std::string Listen;                        // "host:port" items joined by ","
  std::map<std::string, std::string> Users;  // name -> password
  std::vector<std::string> Network;          // empty: "tcp"
  std::string CongestionController;
  int CWND = 0;
  std::string BBRProfile;
};

}  // namespace tarsel::listener::trusttunnel
