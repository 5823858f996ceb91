#include "adapter/outbound/stream_network.h"

#include <map>

namespace tarsel::adapter::outbound {

StreamNetwork StreamNetworkNamed(const std::string& name) {
  // Names are compared as written: "WS" is no WebSocket.
  static const std::map<std::string, StreamNetwork> kNetworks = {
      {"ws", StreamNetwork::kWebSocket}, {"http", StreamNetwork::kHTTP},
      {"h2", StreamNetwork::kHTTP2},     {"grpc", StreamNetwork::kGRPC},
      {"xhttp", StreamNetwork::kXHTTP},
  };
  const auto it = kNetworks.find(name);
  return it == kNetworks.end() ? StreamNetwork::kTCP : it->second;
}

}  // namespace tarsel::adapter::outbound
