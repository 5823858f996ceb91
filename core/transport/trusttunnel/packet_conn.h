#pragma once
// The UDP multiplex of one "_udp2" stream as a packet connection: every datagram names its own
// peer. The client writes client frames and reads server frames, the server the other way round.
#include <optional>
#include <vector>

#include "common/net/conn/layer_conn.h"

namespace tarsel::transport::trusttunnel {

class ClientPacketConn final : public common::net::conn::PacketConnOverStream {
 public:
  using PacketConnOverStream::PacketConnOverStream;
  // A payload longer than `p` fails with "short buffer"; the stream is then out of step.
  common::net::conn::Task<common::net::conn::ReadFromResult> ReadFrom(
      std::span<uint8_t> p) override;
  // `addr` must be an IP endpoint ("only support IP").
  common::net::conn::Task<common::net::conn::IoResult> WriteTo(
      std::span<const uint8_t> p, const common::net::conn::Addr& addr) override;
};

class ServerPacketConn final : public common::net::conn::PacketConnOverStream {
 public:
  using PacketConnOverStream::PacketConnOverStream;
  // The first frame, read before the flow is handed on: the first ReadFrom returns it.
  void Unread(std::vector<uint8_t> payload, common::net::conn::Addr destination);
  common::net::conn::Task<common::net::conn::ReadFromResult> ReadFrom(
      std::span<uint8_t> p) override;
  common::net::conn::Task<common::net::conn::IoResult> WriteTo(
      std::span<const uint8_t> p, const common::net::conn::Addr& addr) override;

 private:
  std::optional<std::pair<std::vector<uint8_t>, common::net::conn::Addr>> first_;
};

}  // namespace tarsel::transport::trusttunnel
