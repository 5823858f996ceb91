#pragma once
// The target address header in SOCKS form: type 0x01 with 4 IPv4 bytes, 0x03 with a length byte
// and a host name, or 0x04 with 16 IPv6 bytes, then the port big-endian. It opens every
// Shadowsocks request stream and every datagram.
//
// Kept small and local to this package; the engine-wide SOCKS address codec can take its place.
#include <cstdint>
#include <span>
#include <utility>

#include "common/errors/result.h"
#include "common/net/conn/addr.h"

namespace tarsel::transport::shadowsocks::method {

namespace conn = common::net::conn;

inline constexpr size_t kMaxSocksAddrLen = 1 + 1 + 255 + 2;

// The encoded length of addr (an IP address or a domain); 0 when it cannot be encoded (a null
// address, a name longer than 255 bytes).
size_t SocksAddrLen(const conn::Addr& addr);
// Writes addr to out (SocksAddrLen bytes); returns the length written.
size_t WriteSocksAddr(uint8_t* out, const conn::Addr& addr);
// The address at the start of p and its encoded length; IP addresses come back with network
// `network` ("tcp" or "udp"), names as domain addresses.
Result<std::pair<conn::Addr, size_t>> ReadSocksAddr(std::span<const uint8_t> p,
                                                    const char* network);

// A header too short for its address, or of an unknown type.
extern const Error kBadSocksAddr;

}  // namespace tarsel::transport::shadowsocks::method
