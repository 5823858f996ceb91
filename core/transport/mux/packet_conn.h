#pragma once
// UDP inside one multiplexed stream: each datagram is a u16 big-endian length and the payload;
// with per-packet addresses the destination (SOCKS address form) goes in front of the length.
// The same framing serves both sides. A client's stream first carries the server's status,
// read before the first datagram.
#include <memory>

#include "common/net/conn/packet_conn.h"
#include "transport/layer/layer_conn.h"
#include "transport/socks5/addr.h"

namespace tarsel::transport::mux {

namespace conn = common::net::conn;

class StreamPacketConn final : public layer::PacketConnOverStream {
 public:
  // `destination` is where datagrams go (and come from) without per-packet addresses.
  StreamPacketConn(conn::ConnPtr stream, bool packet_addr, conn::Addr destination,
                   bool read_status_first);

  conn::Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr& addr) override;

 private:
  bool packet_addr_;
  conn::Addr destination_;
  bool read_status_;
};

}  // namespace tarsel::transport::mux
