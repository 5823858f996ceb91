/*
 * Turns the relay's byte stream into datagrams and back. ReadFrom gathers the length and then the
 * payload in member fields, so a datagram may be completed over several calls. WriteTo keeps no
 * state between calls and refuses bad input before anything reaches the stream.
 */
#include "transport/gost/relay_packet_conn.h"

#include <array>
#include <cstring>
#include <vector>

#include "transport/shadowsocks/crypto/errors.h"

namespace tarsel::transport::gost {

conn::Task<conn::ReadFromResult> RelayPacketConn::ReadFrom(std::span<uint8_t> p) {
  // One read at a time into the pending datagram: a read interrupted by a deadline (an idle
  // UDP time-out) keeps what it had, and the next call goes on from there.
  while (length_have_ < 2) {
    conn::IoResult r = co_await inner_->Read(std::span(length_).subspan(length_have_));
    length_have_ += r.n;
    if (r.err) {
      const bool inside = length_have_ > 0 && Is(r.err, conn::kEOF);
      co_return conn::ReadFromResult{0, raddr_,
                                     inside ? shadowsocks::crypto::kUnexpectedEOF : r.err};
    }
    if (length_have_ == 2) {
      // The length is big-endian: bytes 0x01 0x02 give 258. Zero skips the payload loop and yields
      // an empty datagram without an error.
      pending_.resize(size_t{length_[0]} << 8 | length_[1]);
      pending_have_ = 0;
    }
  }
  while (pending_have_ < pending_.size()) {
    conn::IoResult r = co_await inner_->Read(std::span(pending_).subspan(pending_have_));
    pending_have_ += r.n;
    if (r.err) {
      co_return conn::ReadFromResult{
          0, raddr_, Is(r.err, conn::kEOF) ? shadowsocks::crypto::kUnexpectedEOF : r.err};
    }
  }
  // Cleared only when the payload is complete, so that the next call starts at a new length.
  length_have_ = 0;
  // A datagram longer than the buffer loses its tail.
  const size_t n = std::min(p.size(), pending_.size());
  if (n > 0) std::memcpy(p.data(), pending_.data(), n);
  co_return conn::ReadFromResult{n, raddr_, {}};
}

conn::Task<conn::IoResult> RelayPacketConn::WriteTo(std::span<const uint8_t> p,
                                                    const conn::Addr& addr) {
  if (p.size() > 65535)
    co_return conn::IoResult{
        0, Errorf("gost relay udp packet too large: %d", static_cast<int>(p.size()))};
  // A null address on either side skips this check.
  if (!addr.IsNull() && !raddr_.IsNull() && addr.String() != raddr_.String()) {
    co_return conn::IoResult{0, Errorf("gost relay udp association is bound to %s, got %s",
                                       raddr_.String(), addr.String())};
  }
  std::vector<uint8_t> out;
  out.reserve(2 + p.size());
  out.push_back(static_cast<uint8_t>(p.size() >> 8));
  // The cast keeps the low eight bits: 300 is sent as 0x01 0x2C.
  out.push_back(static_cast<uint8_t>(p.size()));
  out.insert(out.end(), p.begin(), p.end());
  conn::IoResult w = co_await inner_->Write(out);
  // Callers count payload bytes only, so the two length bytes are left out of the result.
  if (w.err) co_return conn::IoResult{0, w.err};
  co_return conn::IoResult{p.size(), {}};
}

}  // namespace tarsel::transport::gost
