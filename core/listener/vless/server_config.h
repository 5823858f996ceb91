#pragma once
// The settings a VLESS listener is started with ("vless" entries of "listeners").
#include <string>
#include <vector>

#include "listener/config/shadow_tls.h"
#include "listener/config/shadowsocks_server.h"
#include "listener/reality/config.h"

namespace tarsel::listener::vless {

struct VlessUser {
  std::string Username;  // "username"
  std::string UUID;      // "uuid": UUID text, or any text standing for its name-based UUID
  std::string Flow;      // "flow": empty or "xtls-rprx-vision"
};

struct VlessServer {
  bool Enable = false;
  std::string Listen;  // "host:port" items joined by ","
  std::vector<VlessUser> Users;
  std::string Decryption;
  std::string WsPath;
  std::string GrpcServiceName;
  std::string Certificate;
  std::string PrivateKey;
  std::string ClientAuthType;
  std::string ClientAuthCert;
  std::string EchKey;
  bool AllowInsecure = false;
  reality::Config RealityConfig;
  config::ShadowTLS ShadowTLS;
  config::LayerSwitch ResTLS;
  config::LayerSwitch JLSConfig;
  config::MuxOption MuxOption;
};

}  // namespace tarsel::listener::vless
