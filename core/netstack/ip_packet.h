#pragma once
// IPv4 (RFC 791) and IPv6 (RFC 8200) packets: reading the header of a received packet and
// writing the header of one the stack sends.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace tarsel::netstack {

using boost::asio::ip::address;

inline constexpr uint8_t kProtoICMP = 1;
inline constexpr uint8_t kProtoTCP = 6;
inline constexpr uint8_t kProtoUDP = 17;
inline constexpr uint8_t kProtoICMPv6 = 58;

// Where a fragment belongs in its datagram.
struct FragmentInfo {
  uint32_t id = 0;
  uint32_t offset = 0;  // bytes
  bool more = false;
};

struct IpPacket {
  address src;
  address dst;
  uint8_t protocol = 0;  // upper-layer protocol, after IPv6 extension headers
  uint8_t hop_limit = 0;
  std::span<const uint8_t> payload;
  std::optional<FragmentInfo> fragment;
  // The device vouched for the TCP or UDP checksum, or left it to be completed (offload): it is
  // not checked.
  bool checksum_trusted = false;
  // The payload lies in a packet the stack was handed (not a reassembled copy) and stays valid
  // until Stack::Write returns: a connection may keep it in place until then.
  bool payload_lasts_batch = false;
};

// Checks the version, header length, total length and (IPv4) header checksum; walks the IPv6
// extension headers up to the upper layer. Bytes after the total length are ignored.
std::optional<IpPacket> ParseIpPacket(std::span<const uint8_t> bytes);

// The header for `payload_size` bytes from src to dst, written into `out` (20 or 40 bytes;
// `out` must hold it). Returns the header size.
size_t WriteIpHeader(std::span<uint8_t> out, const address& src, const address& dst,
                     uint8_t protocol, size_t payload_size, uint8_t hop_limit = 64);
inline size_t IpHeaderSize(const address& a) {
  return a.is_v4() ? 20 : 40;
}

// A packet from src:src_port to dst:dst_port: its IP header, then `transport_size` bytes from
// IpHeaderSize(src) on, which start with the two ports; the rest is left to the caller.
std::vector<uint8_t> NewTransportPacket(const address& src, uint16_t src_port, const address& dst,
                                        uint16_t dst_port, uint8_t protocol, size_t transport_size);

}  // namespace tarsel::netstack
