#pragma once
// The settings a VMess listener is started with ("vmess" entries of "listeners").
#include <string>
#include <vector>

#include "listener/config/shadow_tls.h"
#include "listener/config/shadowsocks_server.h"
#include "listener/reality/config.h"

namespace tarsel::listener::vmess {

struct VmessUser {
  std::string Username;  // "username"
  std::string UUID;      // "uuid"
  int AlterID = 0;       // "alterId"
};

struct VmessServer {
  bool Enable = false;
  std::string Listen;  // "host:port" items joined by ","
  std::vector<VmessUser> Users;
  std::string WsPath;
  std::string GrpcServiceName;
  std::string Certificate;
  std::string PrivateKey;
  std::string ClientAuthType;
  std::string ClientAuthCert;
  std::string EchKey;
  reality::Config RealityConfig;
  config::ShadowTLS ShadowTLS;
  config::LayerSwitch ResTLS;
  config::LayerSwitch JLSConfig;
  config::MuxOption MuxOption;
};

}  // namespace tarsel::listener::vmess
