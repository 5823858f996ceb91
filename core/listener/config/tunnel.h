#pragma once
// One entry of the "tunnels" section: a local address forwarded to a fixed target.
#include <string>
#include <vector>

#include "common/errors/errors.h"
#include "common/structure/value.h"

namespace tarsel::listener::config {

struct Tunnel {
  std::vector<std::string> Network;  // "tcp", "udp" or both
  std::string Address;               // local listen address, host:port
  std::string Target;                // destination of every connection, host:port
  std::string Proxy;                 // proxy or group to use; empty: the rules decide

  // The text form "tcp/udp,127.0.0.1:5353,192.0.2.10:53[,proxy]" with its checks, or the map
  // form with the keys "network", "address", "target", "proxy".
  Error UnmarshalValue(const common::structure::Value& v, std::string_view tag);
  // The text form alone.
  Error UnmarshalText(std::string_view text);

  friend bool operator==(const Tunnel&, const Tunnel&) = default;
};

}  // namespace tarsel::listener::config
