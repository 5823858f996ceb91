#pragma once
// Datagrams inside a Snell stream after the UDP command; each is one chunk or frame.
//
//   client to server: 0x01, then 0x00 0x04 IPv4 port | 0x00 0x06 IPv6 port | n name port,
//                     then the payload
//   server to client: 0x04 IPv4 port | 0x06 IPv6 port (the source), then the payload
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::transport::snell {

// The largest plaintext of one chunk or frame.
inline constexpr size_t kMaxDatagram = 16383;

// A client datagram for a destination in SOCKS form (kind 0x01 IPv4, 0x03 domain, 0x04 IPv6,
// then address and port). Errors: "snell UDP address too large", "snell UDP payload too
// large", "snell UDP address invalid".
Result<std::vector<uint8_t>> UdpRequest(std::span<const uint8_t> socks_addr,
                                        std::span<const uint8_t> payload);

struct ParsedUdpRequest {
  std::string domain;                          // empty for an IP destination
  std::optional<boost::asio::ip::address> ip;  // IPv4-mapped IPv6 comes out as IPv4
  uint16_t port = 0;
  std::span<const uint8_t> payload;  // a view into the datagram
};
// The server's reading of a client datagram.
Result<ParsedUdpRequest> ParseUdpRequest(std::span<const uint8_t> d);

// A server datagram from `source`; fails with "snell UDP datagram too large" when it would
// not fit one chunk or frame.
Result<std::vector<uint8_t>> UdpResponse(const boost::asio::ip::address& source, uint16_t port,
                                         std::span<const uint8_t> payload);

struct ParsedUdpResponse {
  boost::asio::ip::address source;
  uint16_t port = 0;
  std::span<const uint8_t> payload;
};
// The client's reading of a server datagram: "insufficient UDP length", "ip version invalid".
Result<ParsedUdpResponse> ParseUdpResponse(std::span<const uint8_t> d);

}  // namespace tarsel::transport::snell
