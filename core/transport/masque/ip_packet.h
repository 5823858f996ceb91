#pragma once
// The checks a CONNECT-IP endpoint makes on the IP packets it proxies (RFC 9484 section 4.3):
// an outgoing packet's TTL or Hop Limit goes down by one, in place, and one that would reach
// zero is not sent; a received packet must at least hold the header of its IP version.
#include <cstdint>
#include <span>

#include "common/errors/result.h"

namespace tarsel::transport::masque {

// Readies `packet` for the tunnel: TTL (with the IPv4 header checksum recomputed) or Hop Limit
// minus one. An error names why the packet cannot be proxied; it is then dropped. An empty
// packet passes unchanged.
Error PrepareOutgoingPacket(std::span<uint8_t> packet);

// Why a packet received from the tunnel is not handed on, if so.
Error CheckIncomingPacket(std::span<const uint8_t> packet);

// The one's-complement sum of RFC 1071 over `header` (even length), folded and inverted.
uint16_t InternetChecksum(std::span<const uint8_t> header);

}  // namespace tarsel::transport::masque
