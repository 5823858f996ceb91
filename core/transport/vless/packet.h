#pragma once
// UDP inside a VLESS stream whose request used the UDP command: every datagram travels as a
// 16-bit big-endian length and its payload, in both directions. No address travels with a
// datagram: all of them belong to the request's destination.
#include <cstdint>
#include <span>

#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"

namespace tarsel::transport::vless {

inline constexpr size_t kMaxDatagram = 65535;

extern const Error kErrShortBuffer;       // "short buffer"
extern const Error kErrDatagramTooLarge;  // "vless: datagram longer than 65535 bytes"

// Length and payload in one write: a datagram is never split between two writes, so writers
// that are serialised (NewThreadSafePacketConn) never interleave frames.
common::net::conn::Task<common::net::conn::IoResult> WriteDatagram(
    common::net::conn::Conn& c, std::span<const uint8_t> payload);

// Closing it closes the stream.
class PacketConn final : public common::net::conn::PacketConn {
 public:
  // `remote` is reported as the source of every datagram read.
  PacketConn(common::net::conn::ConnPtr stream, common::net::conn::Addr remote)
      : stream_(std::move(stream)), remote_(std::move(remote)) {}

  common::net::conn::Executor get_executor() override { return stream_->get_executor(); }
  // A datagram longer than `p` is read off the stream and dropped, then the call fails with
  // kErrShortBuffer: the next call starts at the next datagram.
  common::net::conn::Task<common::net::conn::ReadFromResult> ReadFrom(
      std::span<uint8_t> p) override;
  // The datagram in a pooled buffer of its own length; an empty datagram gives a null buffer.
  common::net::conn::Task<common::net::conn::PacketRead> WaitReadFrom() override;
  // The address is not used.
  common::net::conn::Task<common::net::conn::IoResult> WriteTo(
      std::span<const uint8_t> p, const common::net::conn::Addr& addr) override;
  Error Close() override { return stream_->Close(); }
  common::net::conn::Addr LocalAddr() override { return stream_->LocalAddr(); }
  Error SetDeadline(common::net::conn::Deadline t) override { return stream_->SetDeadline(t); }
  Error SetReadDeadline(common::net::conn::Deadline t) override {
    return stream_->SetReadDeadline(t);
  }
  Error SetWriteDeadline(common::net::conn::Deadline t) override {
    return stream_->SetWriteDeadline(t);
  }

 private:
  common::net::conn::Task<Result<size_t>> ReadLength();

  common::net::conn::ConnPtr stream_;
  common::net::conn::Addr remote_;
};

}  // namespace tarsel::transport::vless
