#pragma once
// The settings a Trojan listener is started with ("trojan" entries of "listeners").
#include <string>
#include <vector>

#include "listener/config/shadow_tls.h"
#include "listener/config/shadowsocks_server.h"
#include "listener/reality/config.h"

namespace tarsel::listener::trojan {

struct TrojanUser {
  std::string Username;  // "username"
  std::string Password;  // "password"
};

// "ss-option": a Shadowsocks AEAD stream under the Trojan request.
struct TrojanSSOption {
  bool Enabled = false;  // "enabled"
  std::string Method;    // "method"; empty: "AES-128-GCM"
  std::string Password;  // "password"
};

struct TrojanServer {
  bool Enable = false;
  std::string Listen;  // "host:port" items joined by ","
  std::vector<TrojanUser> Users;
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
  trojan::TrojanSSOption TrojanSSOption;
};

}  // namespace tarsel::listener::trojan
