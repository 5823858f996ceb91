#pragma once
// ClientPacketConn: datagrams through a Shadowsocks server. Each encrypted datagram's plaintext
// is the target address header followed by the payload; all of them go to the server.
#include "common/net/conn/packet_conn.h"

namespace tarsel::transport::shadowsocks::method {

namespace conn = common::net::conn;

class ClientPacketConn final : public conn::PacketConn {
 public:
  // inner: the cipher's packet connection over the socket; server: where datagrams go.
  ClientPacketConn(conn::PacketConnPtr inner, conn::Addr server)
      : inner_(std::move(inner)), server_(std::move(server)) {}

  conn::Executor get_executor() override { return inner_->get_executor(); }
  // The payload and the address it came from (as the server names it).
  conn::Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override;
  conn::Task<conn::PacketRead> WaitReadFrom() override;
  // Sends p to addr through the server.
  conn::Task<conn::IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr& addr) override;
  Error Close() override { return inner_->Close(); }
  conn::Addr LocalAddr() override { return inner_->LocalAddr(); }
  Error SetDeadline(conn::Deadline t) override { return inner_->SetDeadline(t); }
  Error SetReadDeadline(conn::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return inner_->SetWriteDeadline(t); }
  conn::PacketConn* Upstream() override { return inner_.get(); }

 private:
  conn::PacketConnPtr inner_;
  conn::Addr server_;
};

}  // namespace tarsel::transport::shadowsocks::method
