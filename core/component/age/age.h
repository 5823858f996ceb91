#pragma once
// DecryptBytes: the one entry point for content that may arrive age-encrypted. Armoured age
// data is decrypted with the caller's identities; anything else (YAML, JSON, a binary age
// file) is returned unchanged.
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::component::age {

// Errors are the format's own ("no identities specified", "no identity matched any of the
// recipients", "bad header MAC", ...); callers add their context. Keys never appear in them.
Result<std::string> DecryptBytes(std::string_view data, const std::vector<std::string>& identities);

// True when the data starts with the armour's begin line.
bool IsArmored(std::string_view data);

}  // namespace tarsel::component::age
