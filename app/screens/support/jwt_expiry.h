#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace nerovik::support {

// The "exp" (seconds since the epoch) of a three-part signed token whose middle part is unpadded
// base64url JSON; none when the token has another shape or no readable "exp".
std::optional<std::int64_t> jwtExpiry(const QString& token);

}  // namespace nerovik::support
