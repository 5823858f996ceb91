#pragma once
// The "shadow-tls" block of a listener entry: the ShadowTLS camouflage in front of the
// listener's protocol.
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/structure/decoder.h"

namespace tarsel::listener::config {

struct ShadowTLSUser {
  std::string Name;      // "name"
  std::string Password;  // "password"
  static const common::structure::FieldTable& StructureFields();
};

// A real TLS site the handshakes are relayed to.
struct ShadowTLSHandshake {
  std::string Dest;   // "dest": "host:port"
  std::string Proxy;  // "proxy": the proxy the site is reached through (rules when empty)
  static const common::structure::FieldTable& StructureFields();
};

struct ShadowTLS {
  bool Enable = false;                                               // "enable"
  int Version = 0;                                                   // "version"
  std::string Password;                                              // "password"
  std::vector<ShadowTLSUser> Users;                                  // "users"
  ShadowTLSHandshake Handshake;                                      // "handshake"
  std::map<std::string, ShadowTLSHandshake> HandshakeForServerName;  // "handshake-for-server-name"
  bool StrictMode = false;                                           // "strict-mode"
  std::string WildcardSNI;                                           // "wildcard-sni"
  static const common::structure::FieldTable& StructureFields();
};

void to_json(nlohmann::ordered_json& j, const ShadowTLSUser& o);
void to_json(nlohmann::ordered_json& j, const ShadowTLSHandshake& o);
void to_json(nlohmann::ordered_json& j, const ShadowTLS& o);

}  // namespace tarsel::listener::config
