#pragma once
// The Retry integrity tag: AES-128-GCM with a key fixed per version over the original
// Destination Connection ID and the Retry packet, so that a client can tell a Retry made by
// someone who saw its Initial from one forged off-path.
#include <array>
#include <cstdint>
#include <span>

#include "component/quic_wire/version.h"

namespace tarsel::transport::quic {

// The wire primitives shared with the sniffer (component/quic_wire) are this transport's own.
using namespace ::tarsel::component::quic_wire;

inline constexpr size_t kRetryTagLength = 16;

// The tag for `retry_without_tag` (the Retry packet up to, not including, its tag).
std::array<uint8_t, kRetryTagLength> RetryIntegrityTag(const VersionConstants& version,
                                                       std::span<const uint8_t> original_dcid,
                                                       std::span<const uint8_t> retry_without_tag);

// Whether the last 16 bytes of `retry_packet` are its valid tag.
bool RetryIntegrityValid(const VersionConstants& version, std::span<const uint8_t> original_dcid,
                         std::span<const uint8_t> retry_packet);

}  // namespace tarsel::transport::quic
