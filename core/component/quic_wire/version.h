#pragma once
// The QUIC versions this transport speaks (1 and 2) and what differs between them: the salt of
// the Initial secrets, the prefix of the key labels, the Retry integrity key and the wire bits
// of the long-header packet types.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarsel::component::quic_wire {

inline constexpr uint32_t kVersion1 = 0x00000001;
inline constexpr uint32_t kVersion2 = 0x6b3343cf;

enum class LongPacketType { kInitial, kZeroRtt, kHandshake, kRetry };

struct VersionConstants {
  uint32_t version;
  std::array<uint8_t, 20> initial_salt;
  // "quic" or "quicv2": keys are expanded with "<prefix> key", "<prefix> iv", "<prefix> hp",
  // "<prefix> ku".
  std::string_view label_prefix;
  std::array<uint8_t, 16> retry_key;
  std::array<uint8_t, 12> retry_nonce;
  // The two type bits of the first byte, indexed by LongPacketType.
  std::array<uint8_t, 4> type_bits;
};

// The constants of a supported version, or null.
const VersionConstants* FindVersion(uint32_t version);

uint8_t LongTypeBits(const VersionConstants& v, LongPacketType type);
LongPacketType LongTypeFromBits(const VersionConstants& v, uint8_t bits);

}  // namespace tarsel::component::quic_wire
