#include "support/tun_offload.h"

#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace nerovik::testing {

namespace {

constexpr uint8_t kTcp = 6;
constexpr uint8_t kAck = 0x10, kPush = 0x08;
// Offsets in the TCP header.
constexpr size_t kSequence = 4, kAcknowledgement = 8, kOffsetAndFlags = 12, kChecksum = 16;

uint32_t Read32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t Read16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
void Write16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

uint32_t Sum(uint32_t sum, const uint8_t* p, size_t n) {
  for (size_t i = 0; i + 1 < n; i += 2)
    sum += Read16(p + i);
  if (n % 2) sum += uint32_t(p[n - 1]) << 8;
  return sum;
}
uint16_t Fold(uint32_t sum) {
  while (sum >> 16)
    sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}

// What a packet is to the batch: where its TCP header and payload are, when it is TCP.
struct Shape {
  bool tcp = false;
  // Plain data: no IP options, fragments or extension headers, only ACK and PSH set, a
  // payload. Only such segments start or join a run.
  bool joinable = false;
  bool v4 = false;
  size_t ip_header = 0, tcp_header = 0, payload = 0;
};

Shape ShapeOf(std::span<const uint8_t> p) {
  Shape s;
  if (p.size() >= 20 && p[0] == 0x45) {
    // No options (IHL 5), the whole datagram, not a fragment (MF and offset zero).
    if (p[9] != kTcp || Read16(&p[2]) != p.size() || (Read16(&p[6]) & 0x3fff) != 0) return s;
    s.v4 = true;
    s.ip_header = 20;
  } else if (p.size() >= 40 && p[0] >> 4 == 6) {
    if (p[6] != kTcp || Read16(&p[4]) + 40u != p.size()) return s;
    s.ip_header = 40;
  } else {
    return s;
  }
  if (p.size() < s.ip_header + 20) return s;
  const uint8_t* tcp = p.data() + s.ip_header;
  s.tcp_header = size_t(tcp[kOffsetAndFlags] >> 4) * 4;
  if (s.tcp_header < 20 || s.ip_header + s.tcp_header > p.size()) return s;
  s.tcp = true;
  s.payload = p.size() - s.ip_header - s.tcp_header;
  const uint8_t flags = tcp[kOffsetAndFlags + 1];
  s.joinable = s.payload > 0 && (flags & ~kPush) == kAck && (tcp[kOffsetAndFlags] & 0x0f) == 0;
  return s;
}

// Both TCP packets of one connection (the same addresses and ports).
bool SameFlow(std::span<const uint8_t> a, size_t a_ip, std::span<const uint8_t> b, size_t b_ip) {
  if (a_ip != b_ip) return false;
  const size_t addresses = a_ip == 20 ? 12 : 8;
  return std::memcmp(a.data() + addresses, b.data() + addresses, a_ip - addresses) == 0 &&
         std::memcmp(a.data() + a_ip, b.data() + b_ip, 4) == 0;
}

// Whether segment `b` may ride in the run that `a` (its first packet's headers) heads, as a
// receiver's offload would take it: the same IP fields a segmenter copies to every segment,
// and the same acknowledgement, window and options.
bool SameHeaders(std::span<const uint8_t> a, std::span<const uint8_t> b, size_t ip,
                 size_t tcp_header) {
  if (ip == 20) {
    // TOS, DF and TTL; the identification and checksum differ per segment.
    if (a[1] != b[1] || (a[6] & 0x40) != (b[6] & 0x40) || a[8] != b[8]) return false;
  } else if (std::memcmp(a.data(), b.data(), 4) != 0 || a[7] != b[7]) {
    return false;  // traffic class, flow label, hop limit
  }
  const uint8_t* x = a.data() + ip;
  const uint8_t* y = b.data() + ip;
  if (std::memcmp(x + kAcknowledgement, y + kAcknowledgement, 4) != 0) return false;
  if (x[kOffsetAndFlags] != y[kOffsetAndFlags]) return false;  // the header length
  if ((x[kOffsetAndFlags + 1] & ~kPush) != (y[kOffsetAndFlags + 1] & ~kPush)) return false;
  if (std::memcmp(x + 14, y + 14, 2) != 0) return false;  // window
  return std::memcmp(x + 20, y + 20, tcp_header - 20) == 0;
}

// The ones' complement sum in the machine's byte order, 32 bits at a time: folded and stored
// as it is, it is the checksum field's bytes in network order (RFC 1071's byte-order
// independence).
uint64_t NativeSum(const uint8_t* p, size_t n, uint64_t sum = 0) {
  for (; n >= 4; p += 4, n -= 4) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    sum += w;
  }
  if (n >= 2) {
    uint16_t w;
    std::memcpy(&w, p, 2);
    sum += w;
    p += 2;
    n -= 2;
  }
  if (n) {
    const uint8_t last[2] = {p[0], 0};
    uint16_t w;
    std::memcpy(&w, last, 2);
    sum += w;
  }
  return sum;
}
// Stores the complemented sum in the field at `at`.
void StoreChecksum(uint8_t* at, uint64_t sum) {
  while (sum >> 16)
    sum = (sum & 0xffff) + (sum >> 16);
  const auto value = static_cast<uint16_t>(~sum);
  std::memcpy(at, &value, 2);
}
// The TCP pseudo-header of a packet whose IP header is complete, for `tcp_length` bytes.
uint64_t PseudoSum(const uint8_t* ip, size_t ip_header, size_t tcp_length) {
  uint8_t tail[8] = {};
  tail[3] = kTcp;
  if (ip_header == 20) {
    tail[6] = static_cast<uint8_t>(tcp_length >> 8);
    tail[7] = static_cast<uint8_t>(tcp_length);
    return NativeSum(tail + 4, 4, NativeSum(tail, 4, NativeSum(ip + 12, 8)));
  }
  tail[5] = static_cast<uint8_t>(tcp_length >> 16);
  tail[6] = static_cast<uint8_t>(tcp_length >> 8);
  tail[7] = static_cast<uint8_t>(tcp_length);
  return NativeSum(tail, 8, NativeSum(ip + 8, 32));
}

}  // namespace

bool OfferTunOffloads(int fd) {
  return ::ioctl(fd, TUNSETOFFLOAD, TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6) == 0;
}

bool CutTunRead(std::span<uint8_t> read, std::vector<uint8_t>& scratch,
                const std::function<void(std::span<const uint8_t>)>& each) {
  if (read.size() < kTunHeaderSize) return false;
  uint16_t segment, start, offset;
  std::memcpy(&segment, &read[4], 2);
  std::memcpy(&start, &read[6], 2);
  std::memcpy(&offset, &read[8], 2);
  const uint8_t flags = read[0], type = read[1] & 0x7f;  // without the ECN bit
  const std::span<uint8_t> p = read.subspan(kTunHeaderSize);
  if (type == 0) {
    if (flags & 1) {  // VIRTIO_NET_HDR_F_NEEDS_CSUM: the field holds the pseudo-header's sum
      if (size_t(start) + offset + 2 > p.size()) return false;
      StoreChecksum(&p[start + offset], NativeSum(&p[start], p.size() - start));
    }
    each(p);
    return true;
  }
  // The device's own TCP's runs: no IPv4 options or IPv6 extension headers to copy.
  size_t ip_header = 0;
  if (type == 1 && p.size() >= 20 && p[0] == 0x45 && p[9] == kTcp)
    ip_header = 20;
  else if (type == 4 && p.size() >= 40 && p[0] >> 4 == 6 && p[6] == kTcp)
    ip_header = 40;
  if (ip_header == 0 || segment == 0 || p.size() < ip_header + 20) return false;
  const size_t headers = ip_header + size_t(p[ip_header + kOffsetAndFlags] >> 4) * 4;
  if (headers < ip_header + 20 || headers >= p.size()) return false;
  const uint32_t sequence = Read32(&p[ip_header + kSequence]);
  const uint16_t id = ip_header == 20 ? Read16(&p[4]) : 0;
  for (size_t at = headers, index = 0; at < p.size(); at += segment, ++index) {
    const size_t n = std::min<size_t>(segment, p.size() - at);
    const bool last = at + n == p.size();
    scratch.assign(p.begin(), p.begin() + static_cast<ptrdiff_t>(headers));
    scratch.insert(scratch.end(), p.begin() + static_cast<ptrdiff_t>(at),
                   p.begin() + static_cast<ptrdiff_t>(at + n));
    uint8_t* ip = scratch.data();
    uint8_t* tcp = ip + ip_header;
    const uint32_t seq = sequence + static_cast<uint32_t>(at - headers);
    const uint8_t value[4] = {static_cast<uint8_t>(seq >> 24), static_cast<uint8_t>(seq >> 16),
                              static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
    std::memcpy(tcp + kSequence, value, 4);
    // As a segmenter cuts: FIN and PSH stay on the last segment, CWR on the first.
    if (!last) tcp[kOffsetAndFlags + 1] &= static_cast<uint8_t>(~(kPush | 0x01));
    if (index > 0) tcp[kOffsetAndFlags + 1] &= static_cast<uint8_t>(~0x80);
    if (ip_header == 20) {
      Write16(ip + 2, static_cast<uint32_t>(scratch.size()));
      Write16(ip + 4, static_cast<uint16_t>(id + index));
      Write16(ip + 10, 0);
      StoreChecksum(ip + 10, NativeSum(ip, 20));
    } else {
      Write16(ip + 4, static_cast<uint32_t>(scratch.size() - 40));
    }
    const size_t tcp_length = scratch.size() - ip_header;
    Write16(tcp + kChecksum, 0);
    StoreChecksum(tcp + kChecksum,
                  NativeSum(tcp, tcp_length, PseudoSum(ip, ip_header, tcp_length)));
    each(scratch);
  }
  return true;
}

void TunWriteBatch::Add(std::span<const uint8_t> packet) {
  const Shape shape = ShapeOf(packet);
  if (shape.tcp) {
    // The last packet held of the flow: a later one may join only that one, or it would pass
    // the packets between them.
    for (size_t i = count_; i-- > 0;) {
      Held& h = held_[i];
      if (!h.tcp) continue;
      const auto held = std::span<const uint8_t>(h.bytes).subspan(kHeaderSize);
      if (!SameFlow(held, h.ip_header, packet, shape.ip_header)) continue;
      const size_t length = h.bytes.size() - kHeaderSize;
      const bool joins = h.open && shape.joinable && h.tcp_header == shape.tcp_header &&
                         Read32(packet.data() + shape.ip_header + kSequence) == h.next_sequence &&
                         shape.payload <= h.segment && length + shape.payload <= 65535 &&
                         SameHeaders(held, packet, shape.ip_header, shape.tcp_header);
      if (!joins) {
        h.open = false;
        break;
      }
      h.bytes.insert(h.bytes.end(), packet.end() - static_cast<ptrdiff_t>(shape.payload),
                     packet.end());
      ++h.segments;
      h.next_sequence += static_cast<uint32_t>(shape.payload);
      const uint8_t flags = packet[shape.ip_header + kOffsetAndFlags + 1];
      // A short segment or a push ends the run: only the last may be either.
      if (shape.payload < h.segment || (flags & kPush)) {
        h.bytes[kHeaderSize + h.ip_header + kOffsetAndFlags + 1] |= flags & kPush;
        h.open = false;
      }
      return;
    }
  }
  if (count_ == held_.size()) held_.emplace_back();
  Held& h = held_[count_++];
  h.bytes.assign(kHeaderSize, 0);
  h.bytes.insert(h.bytes.end(), packet.begin(), packet.end());
  h.tcp = shape.tcp;
  h.finished = false;
  h.segments = 1;
  h.ip_header = static_cast<uint8_t>(shape.ip_header);
  h.tcp_header = static_cast<uint8_t>(shape.tcp_header);
  h.segment = static_cast<uint16_t>(shape.payload);
  const uint8_t flags = shape.tcp ? packet[shape.ip_header + kOffsetAndFlags + 1] : 0;
  h.open = shape.joinable && !(flags & kPush);
  h.next_sequence = shape.tcp ? Read32(packet.data() + shape.ip_header + kSequence) +
                                    static_cast<uint32_t>(shape.payload)
                              : 0;
}

void TunWriteBatch::Finish(Held& h) {
  if (h.finished) return;
  h.finished = true;
  if (h.segments < 2) return;  // as it came: its own checksums hold, the header says nothing
  uint8_t* ip = h.bytes.data() + kHeaderSize;
  const size_t length = h.bytes.size() - kHeaderSize;
  const size_t tcp_length = length - h.ip_header;
  uint32_t pseudo = 0;
  if (h.ip_header == 20) {
    Write16(ip + 2, static_cast<uint32_t>(length));
    Write16(ip + 10, 0);
    Write16(ip + 10, static_cast<uint16_t>(~Fold(Sum(0, ip, 20))));
    pseudo = Sum(0, ip + 12, 8) + kTcp + static_cast<uint32_t>(tcp_length);
  } else {
    Write16(ip + 4, static_cast<uint32_t>(tcp_length));
    pseudo = Sum(0, ip + 8, 32) + kTcp + static_cast<uint32_t>(tcp_length >> 16) +
             static_cast<uint32_t>(tcp_length & 0xffff);
  }
  // A partial checksum holds the pseudo-header's sum, not complemented: whoever completes it
  // (or cuts the packet) adds the rest.
  Write16(ip + h.ip_header + kChecksum, Fold(pseudo));
  uint8_t* v = h.bytes.data();
  const auto put = [v](size_t at, uint16_t value) { std::memcpy(v + at, &value, 2); };
  v[0] = 1;                            // VIRTIO_NET_HDR_F_NEEDS_CSUM
  v[1] = h.ip_header == 20 ? 1 : 4;    // VIRTIO_NET_HDR_GSO_TCPV4 or _TCPV6
  put(2, h.ip_header + h.tcp_header);  // hdr_len
  put(4, h.segment);                   // gso_size
  put(6, h.ip_header);                 // csum_start
  put(8, kChecksum);                   // csum_offset
}

std::span<const uint8_t> TunWriteBatch::Packet(size_t i) {
  Finish(held_[i]);
  return held_[i].bytes;
}

void TunWriteBatch::Flush(int fd) {
  for (size_t i = 0; i < count_; ++i) {
    const auto bytes = Packet(i);
    [[maybe_unused]] auto n = ::write(fd, bytes.data(), bytes.size());
  }
  count_ = 0;
}

}  // namespace nerovik::testing
