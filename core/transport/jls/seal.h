#pragma once
// How JLS hides its proof in a TLS 1.3 handshake: each side's 32-byte random is a 16-byte seed
// sealed with AES-256-GCM under a key and a 32-byte nonce derived from the user's password and
// name and from the hello message itself (with its random zeroed), so only a peer that knows
// the user can open it, and only for that very message.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::transport::jls {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kRandomSize = 32;
inline constexpr size_t kSeedSize = 16;

// The hello message (type byte to end, no record header) with its random (bytes 6-37) zeroed;
// an error unless the message is at least 38 bytes, of type 1 (ClientHello) or 2 (ServerHello)
// as asked, and its 24-bit length plus 4 is its size.
Result<Bytes> ClientHelloAuthData(std::span<const uint8_t> message);
Result<Bytes> ServerHelloAuthData(std::span<const uint8_t> message);

// SHA-256 of `text` followed by `auth_data`.
Bytes JlsHash(const std::string& text, std::span<const uint8_t> auth_data);

// Whether a random ends in one of the TLS 1.3 markers a client random must not carry: the
// two downgrade sentinels and the end of the HelloRetryRequest random.
bool HasForbiddenRandomSuffix(std::span<const uint8_t> random);

// Seals `seed` (16 bytes) into a 32-byte random; while the result ends in a forbidden marker,
// `fresh` fills a new seed and the sealing is repeated.
Result<Bytes> BuildFakeRandom(const std::string& user, const std::string& password,
                              std::span<const uint8_t> seed,
                              const std::function<Error(std::span<uint8_t>)>& fresh,
                              std::span<const uint8_t> auth_data);

// Whether `random` opens for the user under `auth_data`.
bool CheckFakeRandom(const std::string& user, const std::string& password,
                     std::span<const uint8_t> random, std::span<const uint8_t> auth_data);

// Writes a sealed random into the hello `message` (bytes 6-37) for the user: the seed is drawn
// from the system's random source. For the ServerHello the server answers with.
Error SealHelloRandom(const std::string& user, const std::string& password, Bytes& message,
                      bool server_hello);

}  // namespace tarsel::transport::jls
