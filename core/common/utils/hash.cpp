/*
 * Provides two unrelated kinds of hash. MakeHash fills a HashType with the MD5 of some data, and
 * that value converts to and from hexadecimal text and raw bytes. MapHash and GlobalID run SipHash
 * under a key drawn at first use, so their results agree within one process but must not be stored
 * or compared with those of another.
 */
#include "common/utils/hash.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <openssl/evp.h>
#include <sodium.h>

#include "common/strfmt/sprintf.h"
#include "common/utils/hex_value.h"

namespace tarsel::common::utils {
namespace {

const Error& InvalidLength() {
  static const Error err = Error::New("invalid hash length");
  return err;
}

using common::utils::HexValue;

Error InvalidByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  std::string text = Sprintf("encoding/hex: invalid byte: U+%04X", byte);
  // Only printable ASCII is also shown as a character: "g" adds 'g' after U+0067, while a control
  // byte gets its number alone.
  if (byte >= 0x20 && byte < 0x7f) text += Sprintf(" '%c'", c);
  return Error::New(std::move(text));
}

// The SipHash key behind MapHash, drawn once per process and never all zero.
const std::array<uint8_t, crypto_shorthash_KEYBYTES>& Seed() {
  static const auto seed = [] {
    // libsodium must be initialised before its random source is used. A repeated initialisation
    // returns 1, so only a negative result is a failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium initialisation failed");
    std::array<uint8_t, crypto_shorthash_KEYBYTES> key{};
    while (std::all_of(key.begin(), key.end(), [](uint8_t b) { return b == 0; })) {
      randombytes_buf(key.data(), key.size());
    }
    return key;
  }();
  return seed;
}

}  // namespace

std::string HashType::String() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (uint8_t b : md5_) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

Error HashType::UnmarshalText(std::string_view text) {
  // Integer division lets both 32 and 33 characters through. The extra one is dealt with after the
  // loop, so that a bad digit anywhere is reported ahead of the odd length.
  if (text.size() / 2 != 16) return InvalidLength();
  for (size_t i = 0; i < 16; ++i) {
    const int hi = HexValue(text[2 * i]);
    if (hi < 0) return InvalidByte(text[2 * i]);
    const int lo = HexValue(text[2 * i + 1]);
    if (lo < 0) return InvalidByte(text[2 * i + 1]);
    md5_[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  if (text.size() % 2 == 1) {
    if (HexValue(text.back()) < 0) return InvalidByte(text.back());
    return Error::New("encoding/hex: odd length hex string");
  }
  return {};
}

Error HashType::UnmarshalBinary(std::span<const uint8_t> bytes) {
  if (bytes.size() != md5_.size()) return InvalidLength();
  std::copy(bytes.begin(), bytes.end(), md5_.begin());
  return {};
}

bool HashType::IsValid() const {
  return std::any_of(md5_.begin(), md5_.end(), [](uint8_t b) { return b != 0; });
}

HashType MakeHash(std::span<const uint8_t> data) {
  HashType h;
  unsigned int size = 0;
  // Writes straight into the private array, which MD5's 16-byte digest fills exactly.
  if (EVP_Digest(data.data(), data.size(), h.md5_.data(), &size, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 unavailable");
  }
  return h;
}

HashType MakeHash(std::string_view data) {
  return MakeHash(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

uint64_t MapHash(std::string_view text) {
  uint8_t out[crypto_shorthash_BYTES];
  crypto_shorthash(out, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                   Seed().data());
  uint64_t v = 0;
  // Reads the output as little-endian whatever the machine's byte order: out[7] ends up in the top
  // byte. GlobalID's shifts undo this and give back the same eight bytes.
  for (int i = 7; i >= 0; --i)
    v = v << 8 | out[i];
  return v;
}

std::array<uint8_t, 8> GlobalID(std::string_view text) {
  const uint64_t v = MapHash(text);
  std::array<uint8_t, 8> out{};
  for (int i = 0; i < 8; ++i)
    out[i] = static_cast<uint8_t>(v >> (8 * i));
  return out;
}

}  // namespace tarsel::common::utils
