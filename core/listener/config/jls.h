#pragma once
// The "jls-config" block of a listener entry: the JLS camouflage in front of the listener's
// protocol.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/structure/decoder.h"

namespace tarsel::listener::config {

struct JLSUser {
  std::string Username;  // "username"
  std::string Password;  // "password"
  static const common::structure::FieldTable& StructureFields();
};

struct JLSConfig {
  bool Enable = false;         // "enable"
  std::vector<JLSUser> Users;  // "users"
  std::string SNI;             // "sni": empty, the host of "dest"
  std::string Dest;            // "dest": the real site, "host:port"
  // "alpn": absent, "h2" and "http/1.1".
  std::optional<std::vector<std::string>> ALPN;
  std::string Proxy;       // "proxy": the proxy the site is reached through (rules when empty)
  uint64_t RateLimit = 0;  // "rate-limit": bits per second towards the site; 0 unlimited
  static const common::structure::FieldTable& StructureFields();
};

// The passwords stay out of what the listener shows.
void to_json(nlohmann::ordered_json& j, const JLSUser& o);
void to_json(nlohmann::ordered_json& j, const JLSConfig& o);

}  // namespace tarsel::listener::config
