#pragma once
// The running HMAC-SHA1 of the ShadowTLS tags: data is absorbed piece by piece, and a digest of
// what came so far leaves the state running, so later pieces continue the same chain.
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tarsel::transport::shadowtls {

class Hmac {
 public:
  explicit Hmac(std::string key);
  Hmac(const Hmac& other);
  Hmac& operator=(const Hmac& other);
  Hmac(Hmac&&) noexcept = default;
  Hmac& operator=(Hmac&&) noexcept = default;
  ~Hmac() = default;

  void Write(std::span<const uint8_t> data);
  // The digest of everything absorbed so far; the state keeps running.
  std::array<uint8_t, 20> Sum() const;
  // Starts again from the key alone.
  void Reset();

 private:
  struct Free {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
  };
  std::string key_;
  std::unique_ptr<EVP_MAC_CTX, Free> ctx_;
};

// Resets `h` and absorbs the server random and the direction label ('C' or 'S').
void HmacReset(Hmac& h, std::span<const uint8_t> server_random, uint8_t label);

// Compares two 4-byte tags taking the same time whatever differs.
bool TagsEqual(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace tarsel::transport::shadowtls
