#pragma once
// The address codec of the Sudoku protocol: a target host:port in the SOCKS version 5 layout
// (type 1 IPv4, 3 domain, 4 IPv6, then the port big-endian). It opens proxied streams,
// multiplexed streams and every UDP-over-TCP datagram.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"

namespace tarsel::transport::sudoku {

// An IPv6 zone is dropped; an IPv4-mapped IPv6 address travels as IPv4.
Result<std::vector<uint8_t>> EncodeAddress(std::string_view hostport);
// Reads exactly one address; a stream that ends inside it gives kEOF (before the first byte)
// or "unexpected EOF".
common::net::conn::Task<Result<std::string>> DecodeAddress(common::net::conn::Conn& c);
// The same over bytes in memory: the address and how many bytes it took.
Result<std::pair<std::string, size_t>> DecodeAddressBytes(std::span<const uint8_t> b);

}  // namespace tarsel::transport::sudoku
