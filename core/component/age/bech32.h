#pragma once
// Bech32 (BIP 173), the text form of age keys. Unlike the Bitcoin use, age keys are longer
// than 90 characters, so no length limit applies.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::component::age {

struct Bech32Data {
  std::string hrp;  // lower-cased
  std::vector<uint8_t> data;
};

// Errors never repeat the text: it may be a secret key.
Result<Bech32Data> DecodeBech32(std::string_view text);
// The 32 secret bytes of an age secret key whose prefix is `hrp` ("age-secret-key-", ...);
// "malformed secret key: ..." otherwise. The caller wipes them once used.
Result<std::vector<uint8_t>> DecodeSecretKey(std::string_view text, std::string_view hrp);
// Lower-case text; age writes secret keys upper-cased.
std::string EncodeBech32(std::string_view hrp, const std::vector<uint8_t>& data);

}  // namespace tarsel::component::age
