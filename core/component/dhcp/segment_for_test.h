#pragma once
// Two network namespaces of the test joined by one veth pair: the client's end "dc"
// (10.214.0.1) and the server's end "ds" (10.214.0.2 and 10.214.0.3). Needs root.
#include <string>

#include "support/netns.h"

namespace tarsel::component::dhcp::testing {

class Segment {
 public:
  Segment() {
    client_.Run("ip link add dc netns " + client_.Name() + " type veth peer name ds netns " +
                server_.Name());
    client_.Run("ip -n " + client_.Name() + " addr add 10.214.0.1/24 dev dc");
    client_.Run("ip -n " + client_.Name() + " link set dc up");
    client_.Run("ip -n " + server_.Name() + " addr add 10.214.0.2/24 dev ds");
    client_.Run("ip -n " + server_.Name() + " addr add 10.214.0.3/24 dev ds");
    client_.Run("ip -n " + server_.Name() + " link set ds up");
  }
  nerovik::testing::NetNamespace& Client() { return client_; }
  nerovik::testing::NetNamespace& Server() { return server_; }

 private:
  nerovik::testing::NetNamespace client_{"dhc"};
  nerovik::testing::NetNamespace server_{"dhs"};
};

}  // namespace tarsel::component::dhcp::testing
