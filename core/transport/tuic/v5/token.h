#pragma once
// The version 5 authentication token: 32 bytes of the connection's TLS exporter, with the raw
// 16 bytes of the user's UUID as label and the password as context. Both ends hold the same
// TLS session, so the server recomputes it to check a client, and a token taken from one
// connection is worthless on another.
#include <array>
#include <cstdint>
#include <string_view>

#include "common/errors/result.h"
#include "transport/quic/connection.h"

namespace tarsel::transport::tuic::v5 {

using Uuid = std::array<uint8_t, 16>;
using Token = std::array<uint8_t, 32>;

Result<Token> GenToken(const quic::Connection& conn, const Uuid& uuid, std::string_view password);

}  // namespace tarsel::transport::tuic::v5
