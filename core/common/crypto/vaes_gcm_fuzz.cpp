// Differential check of the wide-register AES-GCMs (512-bit and 256-bit, each where the CPU has
// it) against OpenSSL's: both seal the same message alike, and both accept or refuse the same
// (possibly tampered) sealed message alike.
// Input: key-size selector, key, nonce, two bytes choosing the sealed byte to flip (none when
// past the end), associated-data length, associated data, then the plaintext.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/crypto/aead.h"
#include "common/crypto/vaes256_gcm.h"
#include "common/crypto/vaes_gcm.h"

namespace crypto = tarsel::common::crypto;

namespace {

struct Reader {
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

// Seals and opens the input with `wide_gcm` and with OpenSSL; aborts where they differ.
void Compare(std::unique_ptr<crypto::WideAesGcm> (*wide_gcm)(std::span<const uint8_t>),
             const uint8_t* data, size_t size) {
  Reader in{data, size};
  const size_t key_size = 16 + 8 * (in.Take(1)[0] % 3);
  if (in.n < key_size + 12 + 2 + 1) return;
  const auto key = in.Take(key_size);
  const auto nonce = in.Take(12);
  const auto flip_at = in.Take(2);
  const auto aad = in.Take(in.Take(1)[0] % 64);
  const auto plain = in.Take(in.n);

  auto wide = wide_gcm(key);
  auto reference = crypto::NewOpenSslAesGcm(key);
  if (!reference) std::abort();
  std::vector<uint8_t> a(plain.size() + 16), b(plain.size() + 16);
  wide->Seal(a.data(), nonce, plain, aad);
  (*reference)->Seal(b.data(), nonce, plain, aad);
  if (a != b) std::abort();

  // Tamper with one byte (or none, when the selector lands past the end) and open with both.
  const size_t pos = (size_t{flip_at[0]} << 8 | flip_at[1]) % (a.size() + 1);
  if (pos < a.size()) a[pos] ^= 0x80;
  std::vector<uint8_t> wa(plain.size(), 0), wb(plain.size(), 0);
  const bool wide_ok = !wide->Open(wa.data(), nonce, a, aad);
  const bool ref_ok = !(*reference)->Open(wb.data(), nonce, a, aad);
  if (wide_ok != ref_ok) std::abort();
  if (wide_ok != (pos >= a.size())) std::abort();
  if (wide_ok && (wa != wb || !std::equal(wa.begin(), wa.end(), plain.begin()))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool supported = crypto::VaesGcmSupported();
  static const bool supported256 = crypto::Vaes256GcmSupported();
  if (size < 1) return 0;
  if (supported) Compare(crypto::NewVaesGcm, data, size);
  if (supported256) Compare(crypto::NewVaes256Gcm, data, size);
  return 0;
}
