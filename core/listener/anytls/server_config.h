#pragma once
// The settings an AnyTLS listener is started with ("anytls" entries of "listeners").
#include <map>
#include <string>

#include "listener/config/shadow_tls.h"
#include "listener/config/shadowsocks_server.h"
#include "listener/config/tls_keys.h"

namespace tarsel::listener::anytls {

// The keys a "listeners" entry of type anytls gives its server.
struct AnyTLSKeys : config::TlsKeys {
  std::map<std::string, std::string> Users;  // name -> password
  config::ShadowTLS ShadowTLS;
  config::ResTLS ResTLS;
  config::JLSConfig JLSConfig;
  bool AllowInsecure = false;
  std::string PaddingScheme;  // empty: the default scheme
};

struct AnyTLSServer : AnyTLSKeys {
  bool Enable = false;
  std::string Listen;  // "host:port" items joined by ","
};

}  // namespace tarsel::listener::anytls
