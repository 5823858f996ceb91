#pragma once
// The packet-address encoding of UDP: a stream to the reserved destination
// "sp.packet-addr.v2fly.arpa" port 443 whose datagrams each start with their own address (one
// type byte, 1 IPv4 or 2 IPv6, the address bytes, a big-endian port), so one stream carries
// datagrams for many destinations. Only IP addresses travel: names are resolved before.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/net/conn/packet_conn.h"
#include "transport/layer/layer_conn.h"

namespace tarsel::transport::vless {

inline constexpr char kPacketAddrHost[] = "sp.packet-addr.v2fly.arpa";
inline constexpr uint16_t kPacketAddrPort = 443;

extern const Error kErrPacketAddrNotIP;      // "packet-addr: destination is not an IP address"
extern const Error kErrPacketAddrMalformed;  // "packet-addr: malformed address"

// Address in front of the payload.
std::optional<std::vector<uint8_t>> EncodePacketAddr(const common::net::conn::Addr& addr,
                                                     std::span<const uint8_t> payload);
// The address at the start of `datagram` and the length it takes.
std::optional<std::pair<common::net::conn::Addr, size_t>> DecodePacketAddr(
    std::span<const uint8_t> datagram);

// Wraps a packet connection whose datagrams carry the encoding (the VLESS datagram framing).
// Reads report each datagram's own address; writes put the given address in front.
class PacketAddrConn final : public layer::LayerPacketConn {
 public:
  explicit PacketAddrConn(common::net::conn::PacketConnPtr inner)
      : LayerPacketConn(std::move(inner)) {}

  common::net::conn::Task<common::net::conn::ReadFromResult> ReadFrom(
      std::span<uint8_t> p) override;
  common::net::conn::Task<common::net::conn::PacketRead> WaitReadFrom() override;
  common::net::conn::Task<common::net::conn::IoResult> WriteTo(
      std::span<const uint8_t> p, const common::net::conn::Addr& addr) override;
};

}  // namespace tarsel::transport::vless
