#pragma once
// ClientPacketConn: datagrams through a Shadowsocks server. Each encrypted datagram's plaintext
// is the target address header followed by the payload; all of them go to the server.
#include "common/net/conn/packet_conn.h"
#include "transport/layer/layer_conn.h"

namespace tarsel::transport::shadowsocks::method {

namespace conn = common::net::conn;

class ClientPacketConn final : public layer::LayerPacketConn {
 public:
  // inner: the cipher's packet connection over the socket; server: where datagrams go.
  ClientPacketConn(conn::PacketConnPtr inner, conn::Addr server)
      : LayerPacketConn(std::move(inner)), server_(std::move(server)) {}

  // The payload and the address it came from (as the server names it).
  conn::Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override;
  conn::Task<conn::PacketRead> WaitReadFrom() override;
  // Sends p to addr through the server.
  conn::Task<conn::IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr& addr) override;

 private:
  conn::Addr server_;
};

}  // namespace tarsel::transport::shadowsocks::method
