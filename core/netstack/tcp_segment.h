#pragma once
// TCP segments (RFC 9293) with the options the stack uses: MSS, window scale (RFC 7323) and
// SACK (RFC 2018). Timestamps are read past and not sent.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "netstack/ip_packet.h"

namespace tarsel::netstack {

namespace tcp_flag {
inline constexpr uint8_t kFin = 0x01;
inline constexpr uint8_t kSyn = 0x02;
inline constexpr uint8_t kRst = 0x04;
inline constexpr uint8_t kPsh = 0x08;
inline constexpr uint8_t kAck = 0x10;
}  // namespace tcp_flag

struct SackBlock {
  uint32_t start = 0;
  uint32_t end = 0;
};

// SACK blocks one sent segment carries: three fit beside the other options the stack writes.
inline constexpr size_t kMaxSackBlocksSent = 3;

struct TcpSegment {
  uint16_t src_port = 0;
  uint16_t dst_port = 0;
  uint32_t seq = 0;
  uint32_t ack = 0;
  uint8_t flags = 0;
  uint16_t window = 0;
  std::optional<uint16_t> mss;
  std::optional<uint8_t> window_scale;
  bool sack_permitted = false;
  std::vector<SackBlock> sack;
  std::span<const uint8_t> payload;
  // As IpPacket::payload_lasts_batch: the receiving connection may hold the payload in place
  // until the end of the batch (TcpConnection::EndBatch) instead of copying it at once.
  bool payload_lasts_batch = false;

  bool Has(uint8_t flag) const { return (flags & flag) != 0; }
  // Sequence space the segment takes: its bytes plus one each for SYN and FIN.
  uint32_t SeqLength() const {
    return static_cast<uint32_t>(payload.size()) + (Has(tcp_flag::kSyn) ? 1 : 0) +
           (Has(tcp_flag::kFin) ? 1 : 0);
  }
};

// Reads the segment in `ip`'s payload and checks its checksum.
std::optional<TcpSegment> ParseTcpSegment(const IpPacket& ip);

// What the stack puts in the options of one outgoing segment.
struct TcpOutOptions {
  std::optional<uint16_t> mss;
  std::optional<uint8_t> window_scale;
  bool sack_permitted = false;
  std::vector<SackBlock> sack;  // at most kMaxSackBlocksSent are written
};

// One whole IP packet carrying a segment from `src` to `dst`. With `checksum_partial` the
// checksum field holds only the pseudo-header sum, for a device that completes it (offload).
std::vector<uint8_t> BuildTcpPacket(const address& src, uint16_t src_port, const address& dst,
                                    uint16_t dst_port, uint32_t seq, uint32_t ack, uint8_t flags,
                                    uint16_t window, const TcpOutOptions& options,
                                    std::span<const uint8_t> payload,
                                    bool checksum_partial = false);

// Sequence number comparison modulo 2^32.
inline bool SeqLess(uint32_t a, uint32_t b) {
  return static_cast<int32_t>(a - b) < 0;
}
inline bool SeqLessEq(uint32_t a, uint32_t b) {
  return static_cast<int32_t>(a - b) <= 0;
}
// Orders the keys of a map by sequence number, for keys that all lie within 2^31 of each
// other (one receive window).
struct SeqOrder {
  bool operator()(uint32_t a, uint32_t b) const { return SeqLess(a, b); }
};

}  // namespace tarsel::netstack
