#include "common/net/conn/socket_buffers.h"

#include "common/net/conn/udp_conn.h"

namespace tarsel::common::net::conn {

void SetSocketBuffers(PacketConn& pc, int bytes) {
  for (PacketConn* p = &pc; p; p = p->Upstream()) {
    if (auto* udp = dynamic_cast<UdpConn*>(p)) {
      boost::system::error_code ec;
      udp->socket().set_option(boost::asio::socket_base::receive_buffer_size(bytes), ec);
      udp->socket().set_option(boost::asio::socket_base::send_buffer_size(bytes), ec);
      return;
    }
  }
}

}  // namespace tarsel::common::net::conn
