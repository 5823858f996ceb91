/*
 * Turns raw bytes into an IpPacket and builds outgoing packets the other way. ParseIpPacket picks
 * a parser by the version nibble, and a packet that fails a length or checksum test comes back as
 * nullopt. The parsed payload is a view into the caller's bytes, so those must outlive the packet.
 * For sending, NewTransportPacket sizes a buffer, has WriteIpHeader fill its front and adds the
 * ports.
 */
#include "netstack/ip_packet.h"

#include <algorithm>

#include "netstack/byte_order.h"
#include "netstack/checksum.h"

namespace tarsel::netstack {

namespace {

// The address of `Address`'s size at `at` in `b` (which holds it).
template <class Address>
Address ReadAddress(std::span<const uint8_t> b, size_t at) {
  typename Address::bytes_type bytes{};
  std::copy_n(b.data() + at, bytes.size(), bytes.begin());
  return Address(bytes);
}

std::optional<IpPacket> ParseV4(std::span<const uint8_t> b) {
  if (b.size() < 20) return std::nullopt;
  // The low nibble counts 4-byte words: 0x45 gives 20 bytes, 0x46 gives 24 with 4 bytes of
  // options.
  const size_t header = (b[0] & 0x0f) * 4u;
  const size_t total = Be16(&b[2]);
  // Refusing total < header keeps the payload length below, total - header, from wrapping around.
  if (header < 20 || total < header || total > b.size()) return std::nullopt;
  // The sum covers the options and the stored checksum itself, so an intact header finishes at 0.
  if (ChecksumFinish(ChecksumAdd(0, b.first(header))) != 0) return std::nullopt;
  IpPacket p;
  p.src = ReadAddress<boost::asio::ip::address_v4>(b, 12);
  p.dst = ReadAddress<boost::asio::ip::address_v4>(b, 16);
  p.protocol = b[9];
  p.hop_limit = b[8];
  p.payload = b.subspan(header, total - header);
  const uint16_t flags_offset = Be16(&b[6]);
  const bool more = flags_offset & 0x2000;
  // The low 13 bits count 8-byte units: 0x20b9 has the more bit set and offset 185 * 8 = 1480.
  const uint32_t offset = (flags_offset & 0x1fffu) * 8u;
  if (more || offset != 0) p.fragment = FragmentInfo{Be16(&b[4]), offset, more};
  return p;
}

std::optional<IpPacket> ParseV6(std::span<const uint8_t> b) {
  if (b.size() < 40) return std::nullopt;
  const size_t payload_length = Be16(&b[4]);
  if (40 + payload_length > b.size()) return std::nullopt;
  IpPacket p;
  p.src = ReadAddress<boost::asio::ip::address_v6>(b, 8);
  p.dst = ReadAddress<boost::asio::ip::address_v6>(b, 24);
  p.hop_limit = b[7];
  uint8_t next = b[6];
  std::span<const uint8_t> rest = b.subspan(40, payload_length);
  // Hop-by-hop, routing and destination options are skipped; a fragment header is noted.
  for (;;) {
    if (next == 0 || next == 43 || next == 60) {
      if (rest.size() < 8) return std::nullopt;
      // The length byte leaves out the first 8 bytes: 0 means 8, 2 means 24. Each header thus
      // shortens `rest`, so the walk ends.
      const size_t len = (rest[1] + 1u) * 8u;
      if (len > rest.size()) return std::nullopt;
      next = rest[0];
      rest = rest.subspan(len);
    } else if (next == 44) {
      if (rest.size() < 8 || p.fragment) return std::nullopt;
      const uint16_t off = Be16(&rest[2]);
      const uint32_t id =
          static_cast<uint32_t>(rest[4]) << 24 | rest[5] << 16 | rest[6] << 8 | rest[7];
      // The offset sits above three low bits, so masking them yields bytes directly: 0x05a9 is
      // offset 1448 with more to come.
      p.fragment = FragmentInfo{id, static_cast<uint32_t>(off & 0xfff8u), (off & 1) != 0};
      next = rest[0];
      rest = rest.subspan(8);
      // An atomic fragment (offset 0, no more) is a whole datagram.
      if (p.fragment->offset == 0 && !p.fragment->more) p.fragment.reset();
      if (p.fragment) break;  // later headers are inside the reassembled payload
    } else {
      break;
    }
  }
  // For a fragment this can still be an extension header's number, and the payload is just that
  // piece.
  p.protocol = next;
  p.payload = rest;
  return p;
}

}  // namespace

std::optional<IpPacket> ParseIpPacket(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  switch (bytes[0] >> 4) {
    case 4:
      return ParseV4(bytes);
    case 6:
      return ParseV6(bytes);
    default:
      return std::nullopt;
  }
}

std::vector<uint8_t> NewTransportPacket(const address& src, uint16_t src_port, const address& dst,
                                        uint16_t dst_port, uint8_t protocol,
                                        size_t transport_size) {
  const size_t ip_size = IpHeaderSize(src);
  std::vector<uint8_t> packet(ip_size + transport_size);
  WriteIpHeader(packet, src, dst, protocol, transport_size);
  Put16(packet.data() + ip_size, src_port);
  Put16(packet.data() + ip_size + 2, dst_port);
  return packet;
}

size_t WriteIpHeader(std::span<uint8_t> out, const address& src, const address& dst,
                     uint8_t protocol, size_t payload_size, uint8_t hop_limit) {
  // The source picks the family; dst must match it, since Boost's to_v4 and to_v6 throw on the
  // other kind.
  if (src.is_v4()) {
    const size_t total = 20 + payload_size;
    uint8_t* h = out.data();
    h[0] = 0x45;
    h[1] = 0;
    h[2] = static_cast<uint8_t>(total >> 8);
    h[3] = static_cast<uint8_t>(total);
    h[4] = h[5] = 0;
    h[6] = 0x40;  // don't fragment: the stack sizes its segments to the MTU
    h[7] = 0;
    h[8] = hop_limit;
    h[9] = protocol;
    // The checksum field must be zero while the header is summed, as `out` may hold old bytes.
    h[10] = h[11] = 0;
    const auto s = src.to_v4().to_bytes(), d = dst.to_v4().to_bytes();
    std::copy(s.begin(), s.end(), h + 12);
    std::copy(d.begin(), d.end(), h + 16);
    const uint16_t sum = ChecksumFinish(ChecksumAdd(0, out.first(20)));
    h[10] = static_cast<uint8_t>(sum >> 8);
    h[11] = static_cast<uint8_t>(sum);
    return 20;
  }
  uint8_t* h = out.data();
  h[0] = 0x60;
  h[1] = h[2] = h[3] = 0;
  // Unlike the IPv4 total, this length excludes the header: 1460 bytes are written as 1460, not
  // 1500.
  h[4] = static_cast<uint8_t>(payload_size >> 8);
  h[5] = static_cast<uint8_t>(payload_size);
  h[6] = protocol;
  h[7] = hop_limit;
  const auto s = src.to_v6().to_bytes(), d = dst.to_v6().to_bytes();
  std::copy(s.begin(), s.end(), h + 8);
  std::copy(d.begin(), d.end(), h + 24);
  return 40;
}

}  // namespace tarsel::netstack
