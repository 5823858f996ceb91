#pragma once
// The "trojan" entries of the "listeners" section: a Trojan server on every address of the
// entry.
#include <memory>
#include <string>
#include <vector>

#include "listener/config/shadow_tls.h"
#include "listener/config/shadowsocks_server.h"
#include "listener/inbound/base.h"
#include "listener/inbound/server_entry.h"
#include "listener/reality/config.h"
#include "listener/trojan/listener.h"

namespace tarsel::listener::inbound {

struct TrojanUserOption {
  std::string Username;  // "username"
  std::string Password;  // "password", required
  static const common::structure::FieldTable& StructureFields();
};

struct TrojanSSOptionOption {
  bool Enabled = false;  // "enabled"
  std::string Method;    // "method"
  std::string Password;  // "password"
  static const common::structure::FieldTable& StructureFields();
};

struct TrojanOption {
  BaseOption Base;
  std::vector<TrojanUserOption> Users;  // "users", required
  std::string WsPath;                   // "ws-path"
  std::string GrpcServiceName;          // "grpc-service-name"
  std::string Certificate;              // "certificate"
  std::string PrivateKey;               // "private-key"
  std::string ClientAuthType;           // "client-auth-type"
  std::string ClientAuthCert;           // "client-auth-cert"
  std::string EchKey;                   // "ech-key"
  bool AllowInsecure = false;           // "allow-insecure"
  config::ShadowTLS ShadowTLS;          // "shadow-tls"
  config::LayerSwitch ResTLS;           // "res-tls"
  config::LayerSwitch JLSConfig;        // "jls-config"
  reality::Config RealityConfig;        // "reality-config"
  config::MuxOption MuxOption;          // "mux-option"
  TrojanSSOptionOption TrojanSSOption;  // "ss-option"
  static const common::structure::FieldTable& StructureFields();
};
void to_json(Json& j, const TrojanOption& o);

using Trojan = ServerEntry<trojan::Listener, trojan::TrojanServer>;

Result<std::shared_ptr<constant::InboundListener>> NewTrojan(TrojanOption option);

}  // namespace tarsel::listener::inbound
