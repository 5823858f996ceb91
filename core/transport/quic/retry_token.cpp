/*
 * Issues and opens Retry tokens without keeping a record of them: what Open needs travels in the
 * token. The layout is 8 bytes of milliseconds (big-endian), 1 length byte, the ID and a 16-byte
 * tag, so an 8-byte ID makes a 33-byte token. Make and Open both get the tag from Tag, over the
 * same body and address.
 */
#include "transport/quic/retry_token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "component/tls/handshake/key_schedule.h"

namespace tarsel::transport::quic {

namespace {
constexpr size_t kTagLength = 16;
constexpr auto kTokenLifetime = std::chrono::seconds(10);
}  // namespace

RetryTokens::RetryTokens() {
  RAND_bytes(key_.data(), static_cast<int>(key_.size()));
}

std::vector<uint8_t> RetryTokens::Tag(std::span<const uint8_t> body,
                                      const std::string& address) const {
  std::vector<uint8_t> data(body.begin(), body.end());
  // The address is authenticated but not stored in the token, so Open must be given the same text
  // as Make. The length byte in the body fixes where the address begins.
  data.insert(data.end(), address.begin(), address.end());
  auto mac = component::tls::handshake::Hmac(EVP_sha256(), key_, data);
  mac.resize(kTagLength);
  return mac;
}

std::vector<uint8_t> RetryTokens::Make(std::span<const uint8_t> original_dcid,
                                       const std::string& address,
                                       std::chrono::system_clock::time_point now) const {
  const auto ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
  std::vector<uint8_t> token;
  for (int shift = 56; shift >= 0; shift -= 8)
    token.push_back(static_cast<uint8_t>(ms >> shift));
  token.push_back(static_cast<uint8_t>(original_dcid.size()));
  token.insert(token.end(), original_dcid.begin(), original_dcid.end());
  const auto tag = Tag(token, address);
  token.insert(token.end(), tag.begin(), tag.end());
  return token;
}

std::optional<std::vector<uint8_t>> RetryTokens::Open(
    std::span<const uint8_t> token, const std::string& address,
    std::chrono::system_clock::time_point now) const {
  if (token.size() < 9 + kTagLength) return std::nullopt;
  const size_t dcid_length = token[8];
  // An exact match keeps the slices below in bounds and rules out trailing bytes.
  if (token.size() != 9 + dcid_length + kTagLength) return std::nullopt;
  const auto body = token.first(9 + dcid_length);
  const auto tag = Tag(body, address);
  if (CRYPTO_memcmp(tag.data(), token.data() + body.size(), kTagLength) != 0) return std::nullopt;
  uint64_t ms = 0;
  for (size_t i = 0; i < 8; ++i)
    ms = (ms << 8) | token[i];
  const auto issued = std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
  // An age of exactly 10 seconds still passes; an issue time in the future, as after the clock was
  // set back, does not.
  if (now < issued || now - issued > kTokenLifetime) return std::nullopt;
  return std::vector<uint8_t>(body.begin() + 9, body.end());
}

}  // namespace tarsel::transport::quic
