#pragma once
// The settings a VMess listener is started with ("vmess" entries of "listeners").
#include <string>
#include <vector>

#include "listener/config/mekya_server.h"
#include "listener/config/mkcp_server.h"
#include "listener/config/stream_server.h"
#include "listener/config/tlsmirror.h"

namespace tarsel::listener::vmess {

struct VmessUser {
  std::string Username;  // "username"
  std::string UUID;      // "uuid"
  int AlterID = 0;       // "alterId"
};
// The form the settings text holds.
void to_json(nlohmann::ordered_json& j, const VmessUser& u);

struct VmessServer : config::StreamServerKeys {
  bool Enable = false;
  std::string Listen;  // "host:port" items joined by ","
  std::vector<VmessUser> Users;
  config::MKCPConfig MKCPConfig;  // "mkcp-config"
  // "mekya-config": the streams come as mKCP inside HTTP on the TCP port.
  config::MekyaConfig MekyaConfig;
  // "tlsmirror-config": on with a primary key.
  config::TLSMirror TLSMirror;
};

}  // namespace tarsel::listener::vmess
