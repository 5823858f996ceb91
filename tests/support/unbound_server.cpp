#include "support/unbound_server.h"

#include "support/ports.h"

namespace nerovik::testing {

UnboundServer::UnboundServer(const std::string& zone, bool log_queries) : port_(FreePort()) {
  std::string conf = "server:\n  interface: 127.0.0.1\n  port: " + std::to_string(port_) +
                     "\n  do-ip6: no\n  do-daemonize: no\n  chroot: \"\"\n  username: \"\"\n"
                     "  directory: \"" +
                     dir_.Path() + "\"\n  pidfile: \"\"\n  use-syslog: no\n";
  if (log_queries) {
    conf += "  logfile: \"" + LogFile() + "\"\n  verbosity: 1\n  log-queries: yes\n";
  } else {
    conf += "  verbosity: 0\n";
  }
  conf +=
      "  access-control: 127.0.0.0/8 allow\n" + zone + "remote-control:\n  control-enable: no\n";
  process_ = PeerProcess({"unbound", "-d", "-c", dir_.Write("unbound.conf", conf)},
                         {.log_file = dir_.File("unbound.out"), .env = {}});
}

bool UnboundServer::Ready() {
  return process_.WaitListening(port_);
}

}  // namespace nerovik::testing
