#pragma once
// Opening through a scratch buffer, for ciphers that write the plaintext before they know
// whether the tag matches: nothing reaches the caller's buffer unless it does.
#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/crypto/errors.h"

namespace tarsel::common::crypto {

// `decrypt(plain)` writes the `len` bytes of plaintext to `plain` and says whether the tag
// matched; only then are they copied to `out`. The scratch is wiped either way.
template <class Decrypt>
Error OpenAside(uint8_t* out, size_t len, Decrypt&& decrypt) {
  std::vector<uint8_t> plain(len);
  const bool ok = decrypt(plain.data());
  if (ok && len > 0) std::memcpy(out, plain.data(), len);
  sodium_memzero(plain.data(), plain.size());
  return ok ? Error{} : kAuthFailed;
}

}  // namespace tarsel::common::crypto
