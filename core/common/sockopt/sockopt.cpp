#include "common/sockopt/sockopt.h"

#include "common/net/conn/udp_conn.h"

namespace tarsel::common::sockopt {

Error UDPReuseaddr(net::conn::PacketConn& pc) {
  for (net::conn::PacketConn* layer = &pc; layer != nullptr; layer = layer->Upstream()) {
    if (auto* udp = dynamic_cast<net::conn::UdpConn*>(layer)) {
      return RawConnReuseaddr(udp->socket());
    }
  }
  return {};
}

}  // namespace tarsel::common::sockopt
