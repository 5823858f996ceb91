#include "transport/sudoku/crypto/ed25519_keys.h"

#include <sodium.h>

#include <cstring>

#include "common/strfmt/sprintf.h"

namespace tarsel::transport::sudoku::crypto {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A scalar is canonical when reducing it modulo the group order leaves it unchanged.
bool IsCanonicalScalar(const uint8_t* s) {
  uint8_t wide[crypto_core_ed25519_NONREDUCEDSCALARBYTES] = {};
  std::memcpy(wide, s, crypto_core_ed25519_SCALARBYTES);
  uint8_t reduced[crypto_core_ed25519_SCALARBYTES];
  crypto_core_ed25519_scalar_reduce(reduced, wide);
  return std::memcmp(reduced, s, sizeof reduced) == 0;
}

Error NonCanonical() { return Error::New("edwards25519: invalid scalar encoding"); }

}  // namespace

Result<Point> RecoverPublicKey(std::string_view hex) {
  if (hex.size() % 2 != 0) return Errorf("invalid hex: %w", Error::New("encoding/hex: odd length hex string"));
  std::vector<uint8_t> raw(hex.size() / 2);
  for (size_t i = 0; i < raw.size(); ++i) {
    int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      return Errorf("invalid hex: %w", Errorf("encoding/hex: invalid byte: %q",
                                              std::string(1, hi < 0 ? hex[2 * i] : hex[2 * i + 1])));
    }
    raw[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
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
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : p) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

bool IsValidPoint(std::span<const uint8_t> encoded) {
  return encoded.size() == crypto_core_ed25519_BYTES &&
         crypto_core_ed25519_is_valid_point(encoded.data()) == 1;
}

}  // namespace tarsel::transport::sudoku::crypto
