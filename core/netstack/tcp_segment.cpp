/*
 * Converts between the wire form of a TCP segment and TcpSegment. Parsing checks the header
 * length, then the checksum unless the IP layer vouches for it, then the options, and yields
 * nothing if one of these fails. Building gathers the options first, because their size fixes the
 * header length, and fills in the checksum last, since it covers the other bytes.
 */
#include "netstack/tcp_segment.h"

#include "netstack/byte_order.h"
#include "netstack/checksum.h"

namespace tarsel::netstack {

namespace {

// False when an option's length runs past the header.
bool ReadOptions(std::span<const uint8_t> o, TcpSegment& s) {
  size_t i = 0;
  while (i < o.size()) {
    const uint8_t kind = o[i];
    if (kind == 0) break;
    if (kind == 1) {
      ++i;
      continue;
    }
    if (i + 1 >= o.size()) return false;
    const size_t len = o[i + 1];
    // A length counts its own kind and length bytes, so less than 2 is malformed; a zero would
    // also keep the loop from advancing.
    if (len < 2 || i + len > o.size()) return false;
    // A two-byte option may end the header: its value starts at the end.
    const uint8_t* v = o.data() + i + 2;
    // A known kind with an unexpected length is skipped like an unknown one, and the segment still
    // parses.
    if (kind == 2 && len == 4) s.mss = Be16(v);
    if (kind == 3 && len == 3) s.window_scale = v[0];
    if (kind == 4 && len == 2) s.sack_permitted = true;
    // Each block is two 32-bit sequence numbers: a length of 18 leaves 16 bytes, read as blocks at
    // offsets 0 and 8.
    if (kind == 5 && len >= 10 && (len - 2) % 8 == 0) {
      for (size_t b = 0; b + 8 <= len - 2; b += 8)
        s.sack.push_back({Be32(v + b), Be32(v + b + 4)});
    }
    i += len;
  }
  return true;
}

}  // namespace

std::optional<TcpSegment> ParseTcpSegment(const IpPacket& ip) {
  const std::span<const uint8_t> b = ip.payload;
  if (b.size() < 20) return std::nullopt;
  // The high nibble counts 32-bit words, so 0x50 gives 5 * 4 = 20 bytes, a header without options.
  const size_t header = (b[12] >> 4) * 4u;
  if (header < 20 || header > b.size()) return std::nullopt;
  if (!ip.checksum_trusted) {
    const uint32_t sum =
        PseudoHeaderSum(ip.src, ip.dst, kProtoTCP, static_cast<uint32_t>(b.size()));
    // The sum includes the transmitted checksum, so an intact segment comes out as zero.
    if (ChecksumFinish(ChecksumAdd(sum, b)) != 0) return std::nullopt;
  }
  TcpSegment s;
  s.src_port = Be16(&b[0]);
  s.dst_port = Be16(&b[2]);
  s.seq = Be32(&b[4]);
  s.ack = Be32(&b[8]);
  s.flags = b[13] & 0x3f;
  s.window = Be16(&b[14]);
  if (!ReadOptions(b.subspan(20, header - 20), s)) return std::nullopt;
  s.payload = b.subspan(header);
  s.payload_lasts_batch = ip.payload_lasts_batch;
  return s;
}

std::vector<uint8_t> BuildTcpPacket(const address& src, uint16_t src_port, const address& dst,
                                    uint16_t dst_port, uint32_t seq, uint32_t ack, uint8_t flags,
                                    uint16_t window, const TcpOutOptions& options,
                                    std::span<const uint8_t> payload, bool checksum_partial) {
  uint8_t opt[40] = {};
  size_t n = 0;
  if (options.mss) {
    opt[n++] = 2;
    opt[n++] = 4;
    Put16(&opt[n], *options.mss);
    n += 2;
  }
  if (options.sack_permitted) {
    opt[n++] = 1;
    opt[n++] = 1;
    opt[n++] = 4;
    opt[n++] = 2;
  }
  if (options.window_scale) {
    opt[n++] = 1;
    opt[n++] = 3;
    opt[n++] = 3;
    opt[n++] = *options.window_scale;
  }
  if (!options.sack.empty()) {
    const size_t blocks = std::min(options.sack.size(), kMaxSackBlocksSent);
    opt[n++] = 1;
    opt[n++] = 1;
    opt[n++] = 5;
    // Three blocks give 26; the two no-ops before the option bring it to 28, a multiple of four.
    opt[n++] = static_cast<uint8_t>(2 + 8 * blocks);
    for (size_t i = 0; i < blocks; ++i) {
      Put32(&opt[n], options.sack[i].start);
      Put32(&opt[n + 4], options.sack[i].end);
      n += 8;
    }
  }
  while (n % 4 != 0)
    opt[n++] = 0;
  const size_t tcp_size = 20 + n + payload.size();
  std::vector<uint8_t> packet =
      NewTransportPacket(src, src_port, dst, dst_port, kProtoTCP, tcp_size);
  uint8_t* t = packet.data() + IpHeaderSize(src);
  Put32(t + 4, seq);
  Put32(t + 8, ack);
  // With 12 option bytes this is 32 / 4 = 8 words, stored as 0x80.
  t[12] = static_cast<uint8_t>((20 + n) / 4 << 4);
  t[13] = flags;
  Put16(t + 14, window);
  std::copy(opt, opt + n, t + 20);
  std::copy(payload.begin(), payload.end(), t + 20 + n);
  uint32_t sum = PseudoHeaderSum(src, dst, kProtoTCP, static_cast<uint32_t>(tcp_size));
  // ChecksumFinish complements its result, so the inversion here leaves the plain pseudo-header
  // sum in the field.
  if (checksum_partial) {
    // The device adds the segment's bytes and complements the sum.
    Put16(t + 16, static_cast<uint16_t>(~ChecksumFinish(sum)));
    return packet;
  }
  sum = ChecksumAdd(sum, std::span<const uint8_t>(t, tcp_size));
  Put16(t + 16, ChecksumFinish(sum));
  return packet;
}

}  // namespace tarsel::netstack
