#pragma once
// The "traffic-pattern" option: standard Base64 of a small protobuf message that shapes what a
// sender puts on the wire (nonce prefixes, write splitting, padding lengths, the low-entropy
// encoding). Decoding and checking are separate steps, as their errors are reported apart.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::transport::mieru {

enum class NonceType : int32_t { kRandom = 0, kPrintable = 1, kPrintableSubset = 2, kFixed = 3 };

struct TrafficPattern {
  int32_t seed = 0;
  bool unlock_all = false;
  struct TcpFragment {
    bool enable = false;
    int32_t max_sleep_ms = 0;
  } tcp_fragment;
  struct Nonce {
    int32_t type = 0;  // NonceType; kept as read so that the check can name a bad value
    bool apply_to_all_udp_packet = false;
    int32_t min_len = 0;
    int32_t max_len = 0;
    std::vector<std::string> custom_hex_strings;
  } nonce;
  struct Padding {
    // Unset caps leave the sender's defaults.
    bool has_max_middle = false;
    int32_t max_middle_padding_len = 0;
    bool has_max_end = false;
    int32_t max_end_padding_len = 0;
  } padding;
  struct LowEntropy {
    int32_t mode = 0;  // 0 off, 1..4 = 32, 40, 48, 56 bits per chunk
    int32_t mask_rotation = 0;
  } low_entropy;
};

// Base64 and protobuf decoding only; unknown fields are skipped.
Result<TrafficPattern> DecodeTrafficPattern(std::string_view text);
// The ranges of every field.
Error ValidateTrafficPattern(const TrafficPattern& p);
// The byte prefixes of a FIXED nonce pattern (already checked by ValidateTrafficPattern).
std::vector<std::vector<uint8_t>> FixedNoncePrefixes(const TrafficPattern& p);

}  // namespace tarsel::transport::mieru
