#pragma once
// The packet connection of a SOCKS5 UDP association: every datagram carries the SOCKS5 UDP
// header and goes to the relay the server named; datagrams from anyone else are dropped.
#include <memory>

#include "adapter/outbound/proxy_adapter.h"
#include "common/net/conn/packet_conn.h"

namespace tarsel::adapter::outbound {

class socksPacketConn final : public common::net::conn::PacketConn {
 public:
  // `tcpConn` is the association's control connection, closed together with the socket.
  socksPacketConn(common::net::conn::PacketConnPtr socket, common::net::conn::Addr rAddr,
                  common::net::conn::ConnPtr tcpConn);

  common::net::conn::Executor get_executor() override { return socket_->get_executor(); }
  // The next datagram from the relay, without its header; the sender in the header must be
  // an IP ("parse udp addr error" otherwise).
  Task<common::net::conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override;
  Task<common::net::conn::IoResult> WriteTo(std::span<const uint8_t> p,
                                            const common::net::conn::Addr& addr) override;
  // Closes the control connection, then the socket.
  Error Close() override;
  common::net::conn::Addr LocalAddr() override { return socket_->LocalAddr(); }
  Error SetDeadline(common::net::conn::Deadline t) override { return socket_->SetDeadline(t); }
  Error SetReadDeadline(common::net::conn::Deadline t) override {
    return socket_->SetReadDeadline(t);
  }
  Error SetWriteDeadline(common::net::conn::Deadline t) override {
    return socket_->SetWriteDeadline(t);
  }
  common::net::conn::PacketConn* Upstream() override { return socket_.get(); }

 private:
  common::net::conn::PacketConnPtr socket_;
  common::net::conn::Addr rAddr_;
  common::net::conn::ConnPtr tcpConn_;
};

}  // namespace tarsel::adapter::outbound
