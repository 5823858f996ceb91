/*
 * Verifies an Ed25519 signature in two stages. Plain byte comparisons first refuse wrong lengths
 * and non-canonical encodings of the key, R and S; only then does OpenSSL check the signature
 * itself. Numbers stay in their 32-byte little-endian form throughout, so no big-number arithmetic
 * is needed here. The inputs are public, which is why the comparisons may stop early.
 */
#include "app/panel/ed25519_verify.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>

namespace nerovik::panel {
namespace {

using Bytes32 = std::array<std::uint8_t, 32>;

// The caller must have checked that 32 bytes follow `offset`; the length test in ed25519Verify
// does that.
Bytes32 take32(const QByteArray& bytes, int offset) {
  Bytes32 out{};
  for (int i = 0; i < 32; ++i)
    out[i] = static_cast<std::uint8_t>(bytes[offset + i]);
  return out;
}

// Little-endian a < b.
bool lessThan(const Bytes32& a, const Bytes32& b) {
  // The most significant byte is the last one, so the first difference found from the top decides.
  for (int i = 31; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr Bytes32 kOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                            0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// The field prime p = 2^255 - 19, little-endian.
constexpr Bytes32 kPrime = {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                            0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                            0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};

// The checks on a point encoding that precede decoding: y below p, and not x = 0 (y = 1 or
// y = p - 1) with the sign bit set.
bool isCanonicalPoint(Bytes32 encoded) {
  const bool signBit = (encoded[31] & 0x80) != 0;
  // The top bit carries the sign of x and is not part of y, so it must go before y is compared
  // with p.
  encoded[31] &= 0x7f;
  if (!lessThan(encoded, kPrime)) return false;
  if (!signBit) return true;
  Bytes32 one{};
  one[0] = 1;
  Bytes32 minusOne = kPrime;
  // The lowest byte of p is 0xed, so subtracting 1 gives 0xec without a borrow.
  minusOne[0] -= 1;
  return encoded != one && encoded != minusOne;
}

}  // namespace

bool ed25519Verify(const QByteArray& message, const QByteArray& publicKey,
                   const QByteArray& signature) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  if (!isCanonicalPoint(take32(publicKey, 0))) return false;
  if (!isCanonicalPoint(take32(signature, 0))) return false;
  // S and S + L satisfy the same equation, so without this bound one signature would have a second
  // valid form.
  if (!lessThan(take32(signature, 32), kOrder)) return false;

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                  32),
      &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  // The digest argument stays null because Ed25519 fixes its own hash.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  // One-shot: Ed25519 hashes the message twice, so there is no streaming form.
  static const unsigned char kEmpty = 0;
  const auto* data =
      message.isEmpty() ? &kEmpty : reinterpret_cast<const unsigned char*>(message.constData());
  // Only 1 means valid: a mismatch gives 0 and other errors may give a negative value.
  return EVP_DigestVerify(context.get(),
                          reinterpret_cast<const unsigned char*>(signature.constData()), 64, data,
                          static_cast<size_t>(message.size())) == 1;
}

}  // namespace nerovik::panel
