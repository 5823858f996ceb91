#pragma once
// The ports the listener manager's port listeners are bound to, as the control part reports
// them.
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tarsel::listener {

struct Ports {
  int Port = 0;
  int SocksPort = 0;
  int RedirPort = 0;
  int TProxyPort = 0;
  int MixedPort = 0;
  std::string ShadowSocksConfig;
  std::string VmessConfig;
};

// {"port":..,"socks-port":..,"redir-port":..,"tproxy-port":..,"mixed-port":..,"ss-config":..,
// "vmess-config":..}
void to_json(nlohmann::ordered_json& j, const Ports& p);

}  // namespace tarsel::listener
