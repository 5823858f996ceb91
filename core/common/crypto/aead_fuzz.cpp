// Round trip of the hand-written AEADs (AES-GCM-SIV, AEGIS-128L/256 on both AES round
// implementations, Ascon-128/128a): what one seals the same opens, one flipped byte is refused
// with the output untouched, and AEGIS's two round implementations seal alike.
// Input: cipher selector, key, nonce, two bytes choosing the byte to flip (none when past the
// end), associated-data length, associated data, then the plaintext.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/crypto/aead.h"
#include "common/crypto/aegis.h"

namespace crypto = tarsel::common::crypto;

namespace {

struct Input {
  const uint8_t* p;
  size_t n;
  std::span<const uint8_t> Take(size_t k) {
    if (k > n) k = n;
    std::span<const uint8_t> s(p, k);
    p += k;
    n -= k;
    return s;
  }
};

struct Choice {
  size_t key_size;
  tarsel::Result<crypto::AeadPtr> (*make)(std::span<const uint8_t>);
  // AEGIS: the same cipher on the portable round, sealing alike.
  crypto::AegisVariant aegis;
  bool has_twin;
};

const Choice kChoices[] = {
    {16, crypto::NewAesGcmSiv, {}, false},
    {32, crypto::NewAesGcmSiv, {}, false},
    {16, crypto::NewAegis128L, crypto::AegisVariant::k128L, true},
    {32, crypto::NewAegis256, crypto::AegisVariant::k256, true},
    {16, crypto::NewAscon128, {}, false},
    {16, crypto::NewAscon128a, {}, false},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Input in{data, size};
  const Choice& c = kChoices[in.Take(1)[0] % std::size(kChoices)];
  if (in.n < c.key_size + 32 + 3) return 0;
  const auto key = in.Take(c.key_size);
  auto aead = c.make(key);
  if (!aead) std::abort();
  const auto nonce = in.Take((*aead)->NonceSize());
  const auto flip_at = in.Take(2);
  const auto aad = in.Take(in.Take(1)[0] % 64);
  const auto plain = in.Take(in.n);

  const size_t tag = (*aead)->Overhead();
  std::vector<uint8_t> sealed(plain.size() + tag);
  (*aead)->Seal(sealed.data(), nonce, plain, aad);
  if (c.has_twin) {
    auto twin = crypto::NewAegis(c.aegis, key, tag, false);
    std::vector<uint8_t> other(sealed.size());
    (*twin)->Seal(other.data(), nonce, plain, aad);
    if (other != sealed) std::abort();
  }

  const size_t pos = (size_t{flip_at[0]} << 8 | flip_at[1]) % (sealed.size() + 1);
  if (pos < sealed.size()) sealed[pos] ^= 0x80;
  std::vector<uint8_t> out(plain.size(), 0x5A);
  const bool ok = !(*aead)->Open(out.data(), nonce, sealed, aad);
  if (ok != (pos >= sealed.size())) std::abort();
  if (ok && !std::equal(out.begin(), out.end(), plain.begin())) std::abort();
  if (!ok && std::any_of(out.begin(), out.end(), [](uint8_t b) { return b != 0x5A; })) std::abort();
  return 0;
}
