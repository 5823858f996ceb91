#pragma once
// ServerPacketConn: a packet connection that takes datagrams only from one server. Anything
// else arriving on the socket is dropped before it is decrypted, so a stranger can neither
// inject replies nor end the flow with a datagram that fails to decrypt.
#include "common/net/conn/packet_conn.h"
#include "transport/layer/layer_conn.h"

namespace tarsel::transport::shadowsocks::method {

namespace conn = common::net::conn;

class ServerPacketConn final : public layer::LayerPacketConn {
 public:
  ServerPacketConn(conn::PacketConnPtr inner, conn::Addr server)
      : LayerPacketConn(std::move(inner)), server_(std::move(server)) {}

  conn::Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override;
  conn::Task<conn::PacketRead> WaitReadFrom() override;
  conn::Task<conn::IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr& addr) override {
    return inner_->WriteTo(p, addr);
  }

 private:
  // A sender that is not an IP endpoint (a layer that names no sender) is let through.
  bool FromServer(const conn::Addr& from) const;

  conn::Addr server_;
};

}  // namespace tarsel::transport::shadowsocks::method
