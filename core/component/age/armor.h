#pragma once
// The age ASCII armour: a PEM-like frame around padded Base64 in lines of 64 columns.
#include <string>
#include <string_view>

#include "common/errors/result.h"

namespace tarsel::component::age {

inline constexpr std::string_view kArmorHeader = "-----BEGIN AGE ENCRYPTED FILE-----";
inline constexpr std::string_view kArmorFooter = "-----END AGE ENCRYPTED FILE-----";

// The binary age file inside the armour. Whitespace around the frame is allowed, line ends
// may be "\n" or "\r\n"; every Base64 line but the last has 64 columns.
Result<std::string> Dearmor(std::string_view text);

}  // namespace tarsel::component::age
