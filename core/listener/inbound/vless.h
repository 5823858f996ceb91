#pragma once
// The "vless" entries of the "listeners" section: a VLESS server on every address of the
// entry.
#include <memory>
#include <string>
#include <vector>

#include "listener/config/shadow_tls.h"
#include "listener/config/shadowsocks_server.h"
#include "listener/inbound/base.h"
#include "listener/inbound/server_entry.h"
#include "listener/reality/config.h"
#include "listener/vless/listener.h"

namespace tarsel::listener::inbound {

struct VlessUserOption {
  std::string Username;  // "username"
  std::string UUID;      // "uuid", required
  std::string Flow;      // "flow"
  static const common::structure::FieldTable& StructureFields();
};

struct VlessOption {
  BaseOption Base;
  std::vector<VlessUserOption> Users;  // "users", required
  std::string Decryption;              // "decryption"
  std::string WsPath;                  // "ws-path"
  std::string GrpcServiceName;         // "grpc-service-name"
  vless::XHTTPConfig XHTTPConfig;      // "xhttp-config"
  std::string Certificate;             // "certificate"
  std::string PrivateKey;              // "private-key"
  std::string ClientAuthType;          // "client-auth-type"
  std::string ClientAuthCert;          // "client-auth-cert"
  std::string EchKey;                  // "ech-key"
  bool AllowInsecure = false;          // "allow-insecure"
  config::ShadowTLS ShadowTLS;         // "shadow-tls"
  config::LayerSwitch ResTLS;          // "res-tls"
  config::LayerSwitch JLSConfig;       // "jls-config"
  reality::Config RealityConfig;       // "reality-config"
  config::MuxOption MuxOption;         // "mux-option"
  static const common::structure::FieldTable& StructureFields();
};
void to_json(Json& j, const VlessOption& o);

using Vless = ServerEntry<vless::Listener, vless::VlessServer>;

Result<std::shared_ptr<constant::InboundListener>> NewVless(VlessOption option);

}  // namespace tarsel::listener::inbound
