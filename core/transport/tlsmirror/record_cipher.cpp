#include "transport/tlsmirror/record_cipher.h"

#include <algorithm>

#include "common/crypto/errors.h"

namespace tarsel::transport::tlsmirror {

const std::array<uint8_t, 8>& NonceCounter::Next() {
  for (uint8_t& b : value_) {
    if (++b != 0) break;
  }
  return value_;
}

Result<XorNonceAead> XorNonceAead::New(std::span<const uint8_t> key,
                                       std::span<const uint8_t> mask) {
  if (mask.size() != 12) return Error::New("tlsmirror: invalid nonce mask size");
  auto aead = common::crypto::NewAesGcm(key);
  if (!aead.ok()) return aead.error();
  return XorNonceAead(std::move(*aead), mask);
}

XorNonceAead::XorNonceAead(common::crypto::AeadPtr aead, std::span<const uint8_t> mask)
    : aead_(std::move(aead)) {
  std::copy(mask.begin(), mask.end(), mask_.begin());
}

std::array<uint8_t, 12> XorNonceAead::Nonce(std::span<const uint8_t, 8> counter) const {
  std::array<uint8_t, 12> nonce = mask_;
  for (size_t i = 0; i < 8; ++i)
    nonce[4 + i] ^= counter[i];
  return nonce;
}

void XorNonceAead::Seal(uint8_t* out, std::span<const uint8_t, 8> counter,
                        std::span<const uint8_t> plain) {
  const auto nonce = Nonce(counter);
  aead_->Seal(out, nonce, plain);
}

Error XorNonceAead::Open(uint8_t* out, std::span<const uint8_t, 8> counter,
                         std::span<const uint8_t> sealed) {
  if (sealed.size() < kRecordTagSize) return common::crypto::kAuthFailed;
  const auto nonce = Nonce(counter);
  return aead_->Open(out, nonce, sealed);
}

Result<Encryptor> Encryptor::New(std::span<const uint8_t> key, std::span<const uint8_t> mask) {
  auto aead = XorNonceAead::New(key, mask);
  if (!aead.ok()) return aead.error();
  return Encryptor(std::move(*aead));
}

void Encryptor::Seal(std::vector<uint8_t>& out, std::span<const uint8_t> plain) {
  const size_t start = out.size();
  out.resize(start + plain.size() + kRecordTagSize);
  aead_.Seal(out.data() + start, counter_.Next(), plain);
}

Result<Decryptor> Decryptor::New(std::span<const uint8_t> key, std::span<const uint8_t> mask) {
  auto aead = XorNonceAead::New(key, mask);
  if (!aead.ok()) return aead.error();
  return Decryptor(std::move(*aead));
}

Error Decryptor::Open(std::span<const uint8_t> sealed, std::vector<uint8_t>& plain) {
  if (!pending_) pending_ = counter_.Next();
  plain.resize(sealed.size() >= kRecordTagSize ? sealed.size() - kRecordTagSize : 0);
  Error err = aead_.Open(plain.data(), *pending_, sealed);
  if (err) {
    plain.clear();
    return err;
  }
  pending_.reset();
  return {};
}

}  // namespace tarsel::transport::tlsmirror
