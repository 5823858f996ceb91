#include "transport/vless/encryption/keystream.h"

#include <openssl/evp.h>

#include <array>
#include <climits>
#include <cstdlib>

#include "common/crypto/blake3.h"

namespace tarsel::transport::vless::encryption {

struct Keystream::State {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~State() { EVP_CIPHER_CTX_free(ctx); }
};

Keystream::Keystream(std::span<const uint8_t> key, std::span<const uint8_t, 16> iv)
    : state_(std::make_unique<State>()) {
  std::array<uint8_t, 32> derived{};
  common::crypto::Blake3::DeriveKey("VLESS", key, derived);
  // The counter block is the whole 16-byte IV, incremented as one big-endian number.
  if (state_->ctx == nullptr ||
      EVP_EncryptInit_ex(state_->ctx, EVP_aes_256_ctr(), nullptr, derived.data(), iv.data()) != 1)
    std::abort();
}

Keystream::~Keystream() = default;
Keystream::Keystream(Keystream&&) noexcept = default;
Keystream& Keystream::operator=(Keystream&&) noexcept = default;

void Keystream::Xor(std::span<uint8_t> p) {
  while (!p.empty()) {
    const int n = p.size() < static_cast<size_t>(INT_MAX) ? static_cast<int>(p.size()) : INT_MAX;
    int out = 0;
    EVP_EncryptUpdate(state_->ctx, p.data(), &out, p.data(), n);
    p = p.subspan(static_cast<size_t>(n));
  }
}

}  // namespace tarsel::transport::vless::encryption
