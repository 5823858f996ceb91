#pragma once
// Base64 decoding with the two alphabets the configuration uses (standard with padding, and
// URL-safe without), reporting the first bad byte the way the configuration's texts expect:
// "illegal base64 data at input byte N". Line breaks inside the text are skipped.
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::common::utils {

// Standard alphabet, "=" padding required.
Result<std::vector<uint8_t>> DecodeStdBase64(std::string_view text);
// URL-safe alphabet ("-" and "_"), no padding.
Result<std::vector<uint8_t>> DecodeRawURLBase64(std::string_view text);

}  // namespace tarsel::common::utils
