#pragma once
// A UDP association through a GOST relay: every datagram, both ways, is a 2-byte length and the
// payload on the relay stream. The association is bound to one destination.
#include <array>
#include <vector>

#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "transport/layer/layer_conn.h"

namespace tarsel::transport::gost {

namespace conn = common::net::conn;

class RelayPacketConn final : public layer::PacketConnOverStream {
 public:
  RelayPacketConn(conn::ConnPtr stream, conn::Addr raddr)
      : PacketConnOverStream(std::move(stream)), raddr_(std::move(raddr)) {}

  // A datagram longer than p loses its tail; the sender is always the bound destination.
  conn::Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override;
  // Length and payload leave in one write, so they are never separated.
  conn::Task<conn::IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr& addr) override;

 private:
  conn::Addr raddr_;
  // The datagram being read: its length, then its bytes.
  std::array<uint8_t, 2> length_{};
  size_t length_have_ = 0;
  std::vector<uint8_t> pending_;
  size_t pending_have_ = 0;
};

}  // namespace tarsel::transport::gost
