#include "transport/sudoku/crypto/ed25519_keys.h"

#include <sodium.h>

#include <cstring>

#include "transport/sudoku/crypto/hex.h"

namespace tarsel::transport::sudoku::crypto {

namespace {

// A scalar is canonical when reducing it modulo the group order leaves it unchanged.
bool IsCanonicalScalar(const uint8_t* s) {
  uint8_t wide[crypto_core_ed25519_NONREDUCEDSCALARBYTES] = {};
  std::memcpy(wide, s, crypto_core_ed25519_SCALARBYTES);
  uint8_t reduced[crypto_core_ed25519_SCALARBYTES];
  crypto_core_ed25519_scalar_reduce(reduced, wide);
  return std::memcmp(reduced, s, sizeof reduced) == 0;
}

Error NonCanonical() {
  return Error::New("edwards25519: invalid scalar encoding");
}

}  // namespace

Result<Point> RecoverPublicKey(std::string_view hex) {
  if (hex.size() % 2 != 0) {
    return Errorf("invalid hex: %w", Error::New("encoding/hex: odd length hex string"));
  }
  auto decoded = DecodeHex(hex);
  if (!decoded) return Errorf("invalid hex: %w", Error::New("encoding/hex: invalid byte"));
  const std::vector<uint8_t>& raw = *decoded;
  uint8_t scalar[crypto_core_ed25519_SCALARBYTES];
  if (raw.size() == 32) {
    if (!IsCanonicalScalar(raw.data())) return Errorf("invalid scalar: %w", NonCanonical());
    std::memcpy(scalar, raw.data(), sizeof scalar);
  } else if (raw.size() == 64) {
    if (!IsCanonicalScalar(raw.data())) return Errorf("invalid scalar r: %w", NonCanonical());
    if (!IsCanonicalScalar(raw.data() + 32)) return Errorf("invalid scalar k: %w", NonCanonical());
    crypto_core_ed25519_scalar_add(scalar, raw.data(), raw.data() + 32);
  } else {
    return Error::New("invalid key length: must be 32 bytes (Master) or 64 bytes (Split)");
  }
  Point p{};
  // A zero scalar gives the identity, which libsodium refuses to compute: encode it directly.
  bool zero = sodium_is_zero(scalar, sizeof scalar);
  if (zero) {
    p[0] = 1;
  } else if (crypto_scalarmult_ed25519_base_noclamp(p.data(), scalar) != 0) {
    return Errorf("invalid scalar: %w", NonCanonical());
  }
  sodium_memzero(scalar, sizeof scalar);
  return p;
}

std::string EncodePoint(const Point& p) {
  return EncodeHex(p);
}

bool IsValidPoint(std::span<const uint8_t> encoded) {
  return encoded.size() == crypto_core_ed25519_BYTES &&
         crypto_core_ed25519_is_valid_point(encoded.data()) == 1;
}

}  // namespace tarsel::transport::sudoku::crypto
