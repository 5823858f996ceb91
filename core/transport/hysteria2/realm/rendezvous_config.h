#pragma once
// What either end of a realm starts from: the realm server and name, the STUN servers that find
// the socket's public addresses, and how their names are resolved.
#include <string>
#include <vector>

#include "transport/hysteria2/realm/api_client.h"
#include "transport/hysteria2/realm/discovery.h"

namespace tarsel::transport::hysteria2::realm {

struct RendezvousConfig {
  RealmEndpoint endpoint;
  std::vector<std::string> stun_servers;
  Lookup lookup;
};

}  // namespace tarsel::transport::hysteria2::realm
