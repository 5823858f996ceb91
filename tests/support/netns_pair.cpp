/*
 * Builds a small test network by running ip commands in order, then moves the calling thread
 * between its two ends. The constructor sets up links, addresses, neighbours and routes first and
 * kernel settings last. One held Entered object records where the thread is, so each move replaces
 * the previous one.
 */
#include "support/netns_pair.h"

#include <vector>

namespace nerovik::testing {

NetnsPair::NetnsPair() {
  const std::string c = "ip -n " + client_.Name() + " ", s = "ip -n " + server_.Name() + " ";
  // Order matters: the links must exist before they get addresses, and the default route is
  // accepted only once v6c is up with a subnet that contains its gateway. nodad makes the IPv6
  // addresses usable at once, without waiting for duplicate detection.
  std::vector<std::string> script = {
      "ip link add v4c address 02:00:00:00:04:01 netns " + client_.Name() +
          " type veth peer name v4s address 02:00:00:00:04:02 netns " + server_.Name(),
      "ip link add v6c address 02:00:00:00:06:01 netns " + client_.Name() +
          " type veth peer name v6s address 02:00:00:00:06:02 netns " + server_.Name(),
      c + "addr add 10.213.4.1/24 dev v4c",
      s + "addr add 10.213.4.2/24 dev v4s",
      c + "addr add 10.213.6.1/24 dev v6c",
      s + "addr add 10.213.6.2/24 dev v6s",
      c + "-6 addr add fd00:213:6::1/64 dev v6c nodad",
      s + "-6 addr add fd00:213:6::2/64 dev v6s nodad",
      c + "link set v4c up",
      c + "link set v6c up",
      s + "link set v4s up",
      s + "link set v6s up",
      // Fixed neighbours, so that no address resolution adds to the measured delays.
      c + "neigh replace 10.213.4.2 lladdr 02:00:00:00:04:02 dev v4c nud permanent",
      c + "neigh replace 10.213.6.2 lladdr 02:00:00:00:06:02 dev v6c nud permanent",
      c + "-6 neigh replace fd00:213:6::2 lladdr 02:00:00:00:06:02 dev v6c nud permanent",
      s + "neigh replace 10.213.4.1 lladdr 02:00:00:00:04:01 dev v4s nud permanent",
      s + "neigh replace 10.213.6.1 lladdr 02:00:00:00:06:01 dev v6s nud permanent",
      s + "-6 neigh replace fd00:213:6::1 lladdr 02:00:00:00:06:01 dev v6s nud permanent",
      // Only a socket bound to v6c uses this route for the server's IPv4 address.
      c + "route add default via 10.213.6.2 dev v6c",
  };
  for (const auto& cmd : script)
    client_.Run(cmd);  // runs the ip tool; the -n options say which namespace it changes
  client_.Run("sysctl -qw net.ipv4.tcp_fastopen=3");
  server_.Run("sysctl -qw net.ipv4.tcp_fastopen=3");
  // The kernel applies the larger of the "all" and per-interface values, so both must be 0 to turn
  // the source check off on v6s.
  server_.Run("sysctl -qw net.ipv4.conf.all.rp_filter=0");
  server_.Run("sysctl -qw net.ipv4.conf.v6s.rp_filter=0");
}

NetnsPair::~NetnsPair() {
  entered_.reset();
}

void NetnsPair::EnterClient() {
  // Assignment alone would build the new Entered before destroying the old one, whose destructor
  // would then run after the move.
  entered_.reset();
  entered_ = std::make_unique<NetNamespace::Entered>(client_);
}

void NetnsPair::EnterServer() {
  entered_.reset();
  entered_ = std::make_unique<NetNamespace::Entered>(server_);
}

// Only the client's sending side is delayed, so SetDelays(0, 300) adds 300 ms once to an IPv6
// round trip.
void NetnsPair::SetDelays(int v4_ms, int v6_ms) {
  client_.SetDelay("v4c", v4_ms);
  client_.SetDelay("v6c", v6_ms);
}

}  // namespace nerovik::testing
