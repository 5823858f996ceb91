#pragma once
// dnsmasq on a free port of 127.0.0.1 answering one name with one IPv4 address and nothing
// else (no upstream, no hosts file): the DNS server behind the UDP paths of the tests. It
// starts with the object and stops when the object goes away.
#include <cstdint>
#include <string>

#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace nerovik::testing {

class DnsmasqServer {
 public:
  DnsmasqServer(const std::string& name, const std::string& address);
  DnsmasqServer(const DnsmasqServer&) = delete;
  DnsmasqServer& operator=(const DnsmasqServer&) = delete;

  uint16_t Port() const { return port_; }
  // True once dnsmasq listens.
  bool Ready() const { return ready_; }

 private:
  TempDir dir_{"dnsmasq"};
  uint16_t port_;
  PeerProcess process_;
  bool ready_ = false;
};

// What `dig +short` prints for `name`'s A records asked of 127.0.0.1:`port` (two tries, 5 s
// each): the address and a line feed when the answer came.
std::string DigA(uint16_t port, const std::string& name);

}  // namespace nerovik::testing
