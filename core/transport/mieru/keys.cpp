#include "transport/mieru/keys.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>

namespace tarsel::transport::mieru {

namespace {

Digest Sha256(std::span<const uint8_t> a, std::span<const uint8_t> b = {},
              std::span<const uint8_t> c = {}) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, a.data(), a.size());
  EVP_DigestUpdate(ctx, b.data(), b.size());
  EVP_DigestUpdate(ctx, c.data(), c.size());
  Digest out;
  EVP_DigestFinal_ex(ctx, out.data(), nullptr);
  EVP_MD_CTX_free(ctx);
  return out;
}

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

Digest HashPassword(std::string_view password, std::string_view username) {
  const uint8_t zero = 0;
  return Sha256(Bytes(password), std::span(&zero, 1), Bytes(username));
}

int64_t RoundToSlot(int64_t unix_seconds) {
  const int64_t half = kSaltSlotSeconds / 2;
  int64_t slot = (unix_seconds + half) / kSaltSlotSeconds;
  if ((unix_seconds + half) % kSaltSlotSeconds < 0) --slot;  // floor for times before 1970
  return slot * kSaltSlotSeconds;
}

Digest TimeSalt(int64_t rounded_seconds) {
  std::array<uint8_t, 8> be;
  const auto u = static_cast<uint64_t>(rounded_seconds);
  for (int i = 0; i < 8; ++i)
    be[i] = static_cast<uint8_t>(u >> (56 - 8 * i));
  return Sha256(be);
}

Key DeriveKey(const Digest& hashed_password, const Digest& salt) {
  Key key;
  PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(hashed_password.data()),
                    static_cast<int>(hashed_password.size()), salt.data(),
                    static_cast<int>(salt.size()), 64, EVP_sha256(), static_cast<int>(key.size()),
                    key.data());
  return key;
}

Key SenderKey(const Digest& hashed_password, int64_t unix_seconds) {
  return DeriveKey(hashed_password, TimeSalt(RoundToSlot(unix_seconds)));
}

std::array<Key, kSaltsTried> ReceiverKeys(const Digest& hashed_password, int64_t unix_seconds) {
  const int64_t now = RoundToSlot(unix_seconds);
  return {DeriveKey(hashed_password, TimeSalt(now)),
          DeriveKey(hashed_password, TimeSalt(now - kSaltSlotSeconds)),
          DeriveKey(hashed_password, TimeSalt(now + kSaltSlotSeconds))};
}

std::array<uint8_t, 4> UserHint(std::string_view username, std::span<const uint8_t> nonce) {
  const Digest d = Sha256(Bytes(username), nonce.first(16));
  return {d[0], d[1], d[2], d[3]};
}

void StampUserHint(std::string_view username, std::span<uint8_t> nonce) {
  const auto hint = UserHint(username, nonce);
  std::copy(hint.begin(), hint.end(), nonce.end() - 4);
}

bool HasUserHint(std::string_view username, std::span<const uint8_t> nonce) {
  const auto hint = UserHint(username, nonce);
  return std::equal(hint.begin(), hint.end(), nonce.end() - 4);
}

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace tarsel::transport::mieru
