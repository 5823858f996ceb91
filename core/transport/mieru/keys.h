#pragma once
// The keys of a user: a hashed password, a salt from the clock rounded to two minutes, and
// PBKDF2 over both. A receiver accepts a sender whose clock is up to four minutes off by trying
// the salts of the neighbouring two-minute slots too.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarsel::transport::mieru {

using Key = std::array<uint8_t, 32>;
using Digest = std::array<uint8_t, 32>;

// Seconds of one salt slot; a sender's time is rounded to the nearest slot.
inline constexpr int64_t kSaltSlotSeconds = 120;
// How many slots a receiver tries: the current one and one on either side.
inline constexpr int kSaltsTried = 3;

// SHA-256(password || 0x00 || username).
Digest HashPassword(std::string_view password, std::string_view username);
// `unix_seconds` rounded to the nearest slot.
int64_t RoundToSlot(int64_t unix_seconds);
// SHA-256 of the rounded time as 8 big-endian bytes.
Digest TimeSalt(int64_t rounded_seconds);
// PBKDF2-HMAC-SHA256(hashed password, salt, 64 iterations, 32 bytes).
Key DeriveKey(const Digest& hashed_password, const Digest& salt);

// The key a sender uses at `unix_seconds`.
Key SenderKey(const Digest& hashed_password, int64_t unix_seconds);
// The keys a receiver tries at `unix_seconds`, the current slot first.
std::array<Key, kSaltsTried> ReceiverKeys(const Digest& hashed_password, int64_t unix_seconds);

// The first four bytes of SHA-256(username || the first 16 bytes of the nonce): what a fresh
// nonce carries in its last four bytes, so that a server finds the user without decrypting.
std::array<uint8_t, 4> UserHint(std::string_view username, std::span<const uint8_t> nonce);
// Puts the hint into the last four bytes of a 24-byte nonce.
void StampUserHint(std::string_view username, std::span<uint8_t> nonce);
bool HasUserHint(std::string_view username, std::span<const uint8_t> nonce);

// Seconds since 1970 now.
int64_t UnixNow();

}  // namespace tarsel::transport::mieru
