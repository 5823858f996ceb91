#pragma once
// The "anytls" entries of the "listeners" section: an AnyTLS server on every address of the
// entry.
#include <map>
#include <memory>
#include <string>

#include "listener/anytls/listener.h"
#include "listener/config/shadow_tls.h"
#include "listener/config/shadowsocks_server.h"
#include "listener/config/tls_keys.h"
#include "listener/inbound/base.h"
#include "listener/inbound/server_entry.h"

namespace tarsel::listener::inbound {

struct AnyTLSOption : config::TlsKeys {
  BaseOption Base;
  std::map<std::string, std::string> Users;  // "users": name -> password
  std::string PaddingScheme;                 // "padding-scheme"
  config::ShadowTLS ShadowTLS;               // "shadow-tls"
  config::LayerSwitch ResTLS;                // "res-tls"
  config::LayerSwitch JLSConfig;             // "jls-config"
  bool AllowInsecure = false;                // "allow-insecure"
  static const common::structure::FieldTable& StructureFields();
};
void to_json(Json& j, const AnyTLSOption& o);

using AnyTLS = ServerEntry<anytls::Listener, anytls::AnyTLSServer, anytls::NewListener>;

Result<std::shared_ptr<constant::InboundListener>> NewAnyTLS(AnyTLSOption option);

}  // namespace tarsel::listener::inbound
