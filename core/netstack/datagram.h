#pragma once
// UDP datagrams (RFC 768) and ICMP/ICMPv6 echo messages (RFC 792, RFC 4443).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "netstack/ip_packet.h"

namespace tarsel::netstack {

struct UdpDatagram {
  uint16_t src_port = 0;
  uint16_t dst_port = 0;
  std::span<const uint8_t> payload;
};

// Checks the length and the checksum (a zero IPv4 checksum means "none").
std::optional<UdpDatagram> ParseUdp(const IpPacket& ip);
std::vector<uint8_t> BuildUdpPacket(const address& src, uint16_t src_port, const address& dst,
                                    uint16_t dst_port, std::span<const uint8_t> payload);

// True for a well-formed echo request of the packet's family.
bool IsEchoRequest(const IpPacket& ip);
// The echo reply to `request`: addresses swapped, the type changed, identifier, sequence and
// data kept.
std::vector<uint8_t> BuildEchoReply(const IpPacket& request);
// An ICMP message (type onwards) from src to dst, with its checksum filled in.
std::vector<uint8_t> BuildIcmpPacket(const address& src, const address& dst,
                                     std::span<const uint8_t> message);

}  // namespace tarsel::netstack
