#pragma once
// The SOCKS5 UDP datagram: 00 00, a fragment number (always 0 here), an address, the payload.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/errors/result.h"
#include "transport/socks5/addr.h"

namespace tarsel::transport::socks5 {

// "address is invalid" for an empty address.
Result<std::vector<uint8_t>> EncodeUDPPacket(AddrView addr, std::span<const uint8_t> payload);

struct DecodedUDPPacket {
  std::optional<AddrView> addr;      // views into the datagram
  std::span<const uint8_t> payload;  // valid while the datagram's buffer is
  Error err;
};

// Fragmented datagrams are dropped, never reassembled. When only the address is malformed the
// payload is everything after the fragment byte.
DecodedUDPPacket DecodeUDPPacket(std::span<const uint8_t> packet);

}  // namespace tarsel::transport::socks5
