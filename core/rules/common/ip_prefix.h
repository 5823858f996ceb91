#pragma once
// An address prefix as IP rules write it: address "/" length, the address kept as written.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "common/errors/result.h"

namespace tarsel::rules::common {

// The bytes of an address in network order: 4 for IPv4, 16 for IPv6 (an IPv4-mapped IPv6
// address stays 16 bytes).
struct IPBytes {
  std::array<uint8_t, 16> bytes{};
  size_t size = 0;
};
IPBytes BytesOf(const boost::asio::ip::address& addr);

struct IPPrefix {
  boost::asio::ip::address addr;  // not masked
  int bits = 0;

  // True when `ip` has the prefix's family and its first `bits` bits; zones are ignored.
  bool Contains(const boost::asio::ip::address& ip) const;
  // The address in canonical text, "/", the length.
  std::string String() const;
};

// IPv4 or IPv6 CIDR text without a zone, the length in plain decimal; anything else fails
// with ErrPayload.
Result<IPPrefix> ParseIPPrefix(std::string_view text);

}  // namespace tarsel::rules::common
