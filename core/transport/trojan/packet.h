#pragma once
// UDP inside a Trojan stream: after a request with the UDP command each datagram travels as
// address, big-endian length, CRLF, payload, in both directions (the destination towards the
// server, the source on the way back).
#include <cstdint>
#include <span>

#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "transport/layer/layer_conn.h"
#include "transport/socks5/addr.h"

namespace tarsel::transport::trojan {

// The largest payload of one frame. A longer datagram is refused rather than cut into frames
// that the far end would deliver as several datagrams.
inline constexpr size_t kMaxPayload = 8192;

extern const Error kErrPacketTooLarge;  // "packet too large"
extern const Error kErrReadAddr;        // "read addr error"
extern const Error kErrParseAddr;       // "parse addr error"
extern const Error kErrReadLength;      // "read length error"
extern const Error kErrPacketInvalid;   // "packet invalid"
extern const Error kErrReadCRLF;        // "read crlf error"
extern const Error kErrReadPacket;      // "read packet error"

// Sends one frame with one write; a payload above kMaxPayload is refused and nothing is sent.
common::net::conn::Task<common::net::conn::IoResult> WritePacket(common::net::conn::Conn& c,
                                                                 socks5::AddrView addr,
                                                                 std::span<const uint8_t> payload);

struct ReadPacketResult {
  common::net::conn::Addr source;
  size_t n = 0;
  // Payload bytes of the frame still in the stream because `buf` was too short.
  size_t left = 0;
  Error err;
};

// Reads one frame header and as much of its payload as fits into `buf`, which also holds the
// address while it is read and so must have room for the longest one (259 bytes). Failures
// carry only the fixed texts above; the stream is then somewhere inside the frame.
common::net::conn::Task<ReadPacketResult> ReadPacket(common::net::conn::Conn& c,
                                                     std::span<uint8_t> buf);

// A packet connection over a Trojan stream whose request has gone out (client) or been read
// (server). Closing it closes the stream.
class PacketConn final : public layer::PacketConnOverStream {
 public:
  explicit PacketConn(common::net::conn::ConnPtr stream)
      : PacketConnOverStream(std::move(stream)) {}

  // One datagram per call: the part that does not fit into `p` is read and dropped, so the
  // next call starts at the next datagram.
  common::net::conn::Task<common::net::conn::ReadFromResult> ReadFrom(
      std::span<uint8_t> p) override;
  // One whole datagram in a pooled buffer; a frame of length 0 gives a null buffer.
  common::net::conn::Task<common::net::conn::PacketRead> WaitReadFrom() override;
  // `addr` must be an IP endpoint or a host-and-port address; anything else fails with
  // kErrParseAddr before sending.
  common::net::conn::Task<common::net::conn::IoResult> WriteTo(
      std::span<const uint8_t> p, const common::net::conn::Addr& addr) override;
};

inline common::net::conn::PacketConnPtr NewPacketConn(common::net::conn::ConnPtr stream) {
  return std::make_shared<PacketConn>(std::move(stream));
}

}  // namespace tarsel::transport::trojan
