#include "common/net/conn/socket_buffers.h"

#include <sys/socket.h>

#include "common/net/conn/udp_conn.h"

namespace tarsel::common::net::conn {

void SetSocketBuffers(boost::asio::ip::udp::socket& socket, int bytes, BufferLimit limit) {
  bool receive = false;
  bool send = false;
#ifdef __linux__
  if (limit == BufferLimit::kBeyondSystem) {
    const int fd = socket.native_handle();
    receive = ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0;
    send = ::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes) == 0;
  }
#endif
  boost::system::error_code ec;
  if (!receive) socket.set_option(boost::asio::socket_base::receive_buffer_size(bytes), ec);
  if (!send) socket.set_option(boost::asio::socket_base::send_buffer_size(bytes), ec);
}

void SetSocketBuffers(PacketConn& pc, int bytes, BufferLimit limit) {
  for (PacketConn* p = &pc; p; p = p->Upstream()) {
    if (auto* udp = dynamic_cast<UdpConn*>(p)) {
      SetSocketBuffers(udp->socket(), bytes, limit);
      return;
    }
  }
}

}  // namespace tarsel::common::net::conn
