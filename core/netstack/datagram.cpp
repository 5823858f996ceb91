#include "netstack/datagram.h"

#include "netstack/byte_order.h"
#include "netstack/checksum.h"

namespace tarsel::netstack {

namespace {

uint16_t IcmpChecksum(const address& src, const address& dst, std::span<const uint8_t> message) {
  // ICMPv6 covers the pseudo-header, ICMP for IPv4 does not.
  const uint32_t sum =
      src.is_v6() ? PseudoHeaderSum(src, dst, kProtoICMPv6, static_cast<uint32_t>(message.size()))
                  : 0;
  return ChecksumFinish(ChecksumAdd(sum, message));
}

}  // namespace

std::optional<UdpDatagram> ParseUdp(const IpPacket& ip) {
  const auto b = ip.payload;
  if (b.size() < 8) return std::nullopt;
  const size_t length = Be16(&b[4]);
  if (length < 8 || length > b.size()) return std::nullopt;
  const uint16_t checksum = Be16(&b[6]);
  if (!ip.checksum_trusted && (checksum != 0 || ip.src.is_v6())) {
    const uint32_t sum = PseudoHeaderSum(ip.src, ip.dst, kProtoUDP, static_cast<uint32_t>(length));
    if (ChecksumFinish(ChecksumAdd(sum, b.first(length))) != 0) return std::nullopt;
  }
  return UdpDatagram{Be16(&b[0]), Be16(&b[2]), b.subspan(8, length - 8)};
}

std::vector<uint8_t> BuildUdpPacket(const address& src, uint16_t src_port, const address& dst,
                                    uint16_t dst_port, std::span<const uint8_t> payload) {
  const size_t udp_size = 8 + payload.size();
  std::vector<uint8_t> packet =
      NewTransportPacket(src, src_port, dst, dst_port, kProtoUDP, udp_size);
  uint8_t* u = packet.data() + IpHeaderSize(src);
  Put16(u + 4, static_cast<uint16_t>(udp_size));
  std::copy(payload.begin(), payload.end(), u + 8);
  uint32_t sum = PseudoHeaderSum(src, dst, kProtoUDP, static_cast<uint32_t>(udp_size));
  uint16_t checksum = ChecksumFinish(ChecksumAdd(sum, std::span<const uint8_t>(u, udp_size)));
  if (checksum == 0) checksum = 0xffff;
  Put16(u + 6, checksum);
  return packet;
}

bool IsEchoRequest(const IpPacket& ip) {
  const auto m = ip.payload;
  if (m.size() < 8) return false;
  if (ip.src.is_v4()) {
    if (ip.protocol != kProtoICMP || m[0] != 8 || m[1] != 0) return false;
  } else if (ip.protocol != kProtoICMPv6 || m[0] != 128 || m[1] != 0) {
    return false;
  }
  return IcmpChecksum(ip.src, ip.dst, m) == 0;
}

std::vector<uint8_t> BuildIcmpPacket(const address& src, const address& dst,
                                     std::span<const uint8_t> message) {
  const size_t ip_size = IpHeaderSize(src);
  std::vector<uint8_t> packet(ip_size + message.size());
  WriteIpHeader(packet, src, dst, src.is_v4() ? kProtoICMP : kProtoICMPv6, message.size());
  uint8_t* m = packet.data() + ip_size;
  std::copy(message.begin(), message.end(), m);
  m[2] = m[3] = 0;
  Put16(m + 2, IcmpChecksum(src, dst, std::span<const uint8_t>(m, message.size())));
  return packet;
}

std::vector<uint8_t> BuildEchoReply(const IpPacket& request) {
  std::vector<uint8_t> message(request.payload.begin(), request.payload.end());
  message[0] = request.src.is_v4() ? 0 : 129;
  return BuildIcmpPacket(request.dst, request.src, message);
}

}  // namespace tarsel::netstack
