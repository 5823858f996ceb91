#pragma once
// UDP inside a VLESS stream whose request used the UDP command: every datagram travels as a
// 16-bit big-endian length and its payload, in both directions. No address travels with a
// datagram: all of them belong to the request's destination.
#include <cstdint>
#include <span>

#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "transport/layer/layer_conn.h"

namespace tarsel::transport::vless {

inline constexpr size_t kMaxDatagram = 65535;

extern const Error kErrShortBuffer;       // "short buffer"
extern const Error kErrDatagramTooLarge;  // "vless: datagram longer than 65535 bytes"

// Length and payload in one write: a datagram is never split between two writes, so writers
// that are serialised (NewThreadSafePacketConn) never interleave frames.
common::net::conn::Task<common::net::conn::IoResult> WriteDatagram(
    common::net::conn::Conn& c, std::span<const uint8_t> payload);

// Closing it closes the stream.
class PacketConn final : public layer::PacketConnOverStream {
 public:
  // `remote` is reported as the source of every datagram read.
  PacketConn(common::net::conn::ConnPtr stream, common::net::conn::Addr remote)
      : PacketConnOverStream(std::move(stream)), remote_(std::move(remote)) {}

  // A datagram longer than `p` is read off the stream and dropped, then the call fails with
  // kErrShortBuffer: the next call starts at the next datagram.
  common::net::conn::Task<common::net::conn::ReadFromResult> ReadFrom(
      std::span<uint8_t> p) override;
  // The datagram in a pooled buffer of its own length; an empty datagram gives a null buffer.
  common::net::conn::Task<common::net::conn::PacketRead> WaitReadFrom() override;
  // The address is not used.
  common::net::conn::Task<common::net::conn::IoResult> WriteTo(
      std::span<const uint8_t> p, const common::net::conn::Addr& addr) override;

 private:
  common::net::conn::Task<Result<size_t>> ReadLength();

  common::net::conn::Addr remote_;
};

}  // namespace tarsel::transport::vless
