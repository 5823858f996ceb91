#pragma once
// The Internet checksum (RFC 1071) over IP headers and, with the pseudo-header, over TCP, UDP
// and ICMPv6.
#include <cstdint>
#include <span>

#include <boost/asio/ip/address.hpp>

namespace tarsel::netstack {

// Adds `data` as big-endian 16-bit words to a running sum; an odd last byte is padded with zero.
uint32_t ChecksumAdd(uint32_t sum, std::span<const uint8_t> data);
// Folds the carries and complements.
uint16_t ChecksumFinish(uint32_t sum);
// The sum of the pseudo-header of RFC 793 (IPv4) or RFC 8200 section 8.1 (IPv6).
uint32_t PseudoHeaderSum(const boost::asio::ip::address& src, const boost::asio::ip::address& dst,
                         uint8_t protocol, uint32_t length);

}  // namespace tarsel::netstack
