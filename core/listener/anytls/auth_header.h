#pragma once
// The first bytes of an AnyTLS connection: the SHA-256 of a user's password (32 bytes), a
// big-endian 16-bit padding length and that many padding bytes. A client's writes may arrive
// in pieces, so the header is read until all of it is in (the caller bounds the time).
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"

namespace tarsel::listener::anytls {

namespace conn = common::net::conn;

inline constexpr size_t kDigestSize = 32;
inline constexpr size_t kFixedHeaderSize = kDigestSize + 2;

// The user a digest belongs to, or none.
using UserLookup = std::function<std::optional<std::string>(std::span<const uint8_t, kDigestSize>)>;

// How many bytes the whole header takes, once the first kFixedHeaderSize are known; none
// before.
std::optional<size_t> HeaderLength(std::span<const uint8_t> received);

struct AuthResult {
  std::string user;
  // Bytes that followed the header in the same reads: the first session frames.
  std::vector<uint8_t> read_ahead;
};

extern const Error kUnknownUser;  // "unknown user"

// Reads the header: kUnknownUser as soon as the digest is in and belongs to no one; the read's
// error when the connection ends first.
conn::Task<Result<AuthResult>> ReadAuthHeader(conn::Conn& c, const UserLookup& lookup);

}  // namespace tarsel::listener::anytls
