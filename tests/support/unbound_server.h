#pragma once
// unbound on a free loopback port (UDP and TCP), answering a local zone the test gives: the
// upstream of DNS tests. It starts with the object (configuration and logs in a directory of
// its own) and stops when the object goes away.
#include <cstdint>
#include <string>

#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace nerovik::testing {

class UnboundServer {
 public:
  // `zone`: lines of unbound's "server:" clause that define the answers, e.g.
  // "  local-zone: \"x.test.\" static\n  local-data: \"www.x.test. 300 IN A 192.0.2.1\"\n".
  // With `log_queries`, every query received is logged to LogFile().
  explicit UnboundServer(const std::string& zone, bool log_queries = false);
  UnboundServer(const UnboundServer&) = delete;
  UnboundServer& operator=(const UnboundServer&) = delete;

  // Waits (five seconds at most) until unbound accepts TCP connections.
  bool Ready();
  uint16_t Port() const { return port_; }
  std::string LogFile() const { return dir_.File("unbound.log"); }

 private:
  TempDir dir_{"nv-unbound"};
  uint16_t port_ = 0;
  PeerProcess process_;
};

}  // namespace nerovik::testing
