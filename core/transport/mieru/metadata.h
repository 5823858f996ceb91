#pragma once
// The 32 bytes sealed at the head of every segment: which protocol message the segment is, and
// either the session fields (open and close) or the data fields (data and acknowledgements,
// with the low-entropy encoding's parameters for types 10 and 11). Big-endian throughout.
#include <array>
#include <cstdint>
#include <optional>

#include "common/errors/result.h"

namespace tarsel::transport::mieru {

inline constexpr size_t kMetadataSize = 32;

enum class ProtocolType : uint8_t {
  kOpenSessionRequest = 2,
  kOpenSessionResponse = 3,
  kCloseSessionRequest = 4,
  kCloseSessionResponse = 5,
  kDataClientToServer = 6,
  kDataServerToClient = 7,
  kAckClientToServer = 8,
  kAckServerToClient = 9,
  kLowEntropyDataClientToServer = 10,
  kLowEntropyDataServerToClient = 11,
};

// Who reads a segment: a server takes only what clients send, and the other way round.
enum class Role { kClient, kServer };

bool IsSessionType(ProtocolType t);
bool IsLowEntropyType(ProtocolType t);
// Data segments of either encoding (they carry a payload).
bool IsDataType(ProtocolType t);
bool IsAckType(ProtocolType t);
// Whether a peer in `sender` role may send `t`.
bool SentBy(ProtocolType t, Role sender);
// The data, low-entropy data and ack types that `sender` sends.
ProtocolType DataType(Role sender);
ProtocolType LowEntropyDataType(Role sender);
ProtocolType AckType(Role sender);

// The low-entropy fields of types 10 and 11 (all zero on other types).
struct LowEntropyFields {
  uint8_t mode = 0;  // 1..4: 32, 40, 48 or 56 payload bits per 64-bit chunk
  uint32_t half_mask = 0;
  uint16_t extracted_length = 0;
  uint8_t rotation = 0;
  friend bool operator==(const LowEntropyFields&, const LowEntropyFields&) = default;
};

struct Metadata {
  ProtocolType type = ProtocolType::kDataClientToServer;
  uint32_t timestamp_minutes = 0;
  uint32_t session_id = 0;
  uint32_t sequence = 0;
  // Session types.
  uint8_t status = 0;
  // Data and ack types.
  uint32_t unack_sequence = 0;
  uint16_t window = 0;
  uint8_t fragment_number = 0;
  uint8_t prefix_length = 0;
  // All types: the bytes of the payload body on the wire (the encoded length on types 10/11)
  // and of the random suffix.
  uint16_t payload_length = 0;
  uint8_t suffix_length = 0;
  LowEntropyFields low_entropy;
  friend bool operator==(const Metadata&, const Metadata&) = default;
};

// A session segment carries at most this many payload bytes.
inline constexpr uint16_t kMaxSessionPayload = 1024;

std::array<uint8_t, kMetadataSize> EncodeMetadata(const Metadata& m);
// Fails on an unknown type and on a session segment announcing more than 1,024 payload bytes.
// The unused bytes are not looked at.
Result<Metadata> DecodeMetadata(std::span<const uint8_t, kMetadataSize> b);

// Minutes since 1970 for `unix_seconds`.
uint32_t TimestampMinutes(int64_t unix_seconds);

}  // namespace tarsel::transport::mieru
