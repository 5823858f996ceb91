#include "support/dnsmasq_server.h"

#include "support/ports.h"

namespace nerovik::testing {

DnsmasqServer::DnsmasqServer(const std::string& name, const std::string& address)
    : port_(FreePort()),
      process_({"dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts",
                "--listen-address=127.0.0.1", "--bind-interfaces",
                "--port=" + std::to_string(port_), "--address=/" + name + "/" + address,
                "--pid-file=" + dir_.File("dnsmasq.pid")}) {
  ready_ = process_.WaitListening(port_);
}

std::string DigA(uint16_t port, const std::string& name) {
  return Shell("dig +short +time=5 +tries=2 -p " + std::to_string(port) + " @127.0.0.1 " + name +
               " A 2>&1");
}

}  // namespace nerovik::testing
