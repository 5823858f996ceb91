/*
 * Wraps OpenSSL, and libsodium for the XChaCha20 variant, into the fixed-size primitives the
 * handshake and transport need. Hmac feeds Kdf3, and Kdf1 and Kdf2 return the leading outputs of
 * Kdf3. Failures split in two: a library call that should always work throws through Require,
 * while results that depend on a peer's bytes come back as an empty optional or false. The
 * ChaCha20-Poly1305 contexts are kept per thread and rekeyed for each message, so those calls need
 * no lock.
 */
#include "transport/wireguard/noise_crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace tarsel::transport::wireguard {
namespace {

// A failure of these calls means a broken library, not bad input.
void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// unique_ptr deleters for the OpenSSL objects: each calls the object's own free function.
template <auto Free>
struct Freeing {
  template <class T>
  void operator()(T* object) const {
    Free(object);
  }
};
using MdCtxFree = Freeing<&EVP_MD_CTX_free>;
using CipherCtxFree = Freeing<&EVP_CIPHER_CTX_free>;
using PkeyFree = Freeing<&EVP_PKEY_free>;
using PkeyCtxFree = Freeing<&EVP_PKEY_CTX_free>;
using MacFree = Freeing<&EVP_MAC_free>;
using MacCtxFree = Freeing<&EVP_MAC_CTX_free>;

// Looked up once and kept for the life of the process, as fetching an algorithm by name is slow.
// The caller gets a borrowed pointer and must not free it.
EVP_MAC* Blake2sMac() {
  static std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "BLAKE2SMAC", nullptr));
  Require(mac != nullptr, "BLAKE2SMAC unavailable");
  return mac.get();
}

// One cipher context per thread: set up once, then only key and nonce change per message.
EVP_CIPHER_CTX* ChachaContext(bool encrypt) {
  // Sealing and opening have separate contexts because the direction is fixed at setup; later
  // calls pass a null cipher and change only key and nonce.
  thread_local std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> seal, open;
  auto& slot = encrypt ? seal : open;
  if (!slot) {
    slot.reset(EVP_CIPHER_CTX_new());
    Require(slot && EVP_CipherInit_ex(slot.get(), EVP_chacha20_poly1305(), nullptr, nullptr,
                                      nullptr, encrypt ? 1 : 0) == 1,
            "chacha20-poly1305 unavailable");
  }
  return slot.get();
}

// The first four bytes stay zero and the counter follows, low byte first: counter 258 puts 2 in
// byte 4 and 1 in byte 5.
std::array<uint8_t, 12> CounterNonce(uint64_t counter) {
  std::array<uint8_t, 12> nonce{};
  for (int i = 0; i < 8; ++i)
    nonce[4 + i] = static_cast<uint8_t>(counter >> (8 * i));
  return nonce;
}

}  // namespace

Key Hash(std::initializer_list<Bytes> parts) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  Require(ctx && EVP_DigestInit_ex(ctx.get(), EVP_blake2s256(), nullptr) == 1, "blake2s");
  // Parts go in back to back with no separator or length, so the split between them leaves no
  // trace in the result. Callers have to keep the order and the field sizes fixed.
  for (Bytes p : parts)
    Require(EVP_DigestUpdate(ctx.get(), p.data(), p.size()) == 1, "blake2s");
  Key out;
  unsigned int n = 0;
  Require(EVP_DigestFinal_ex(ctx.get(), out.data(), &n) == 1 && n == out.size(), "blake2s");
  return out;
}

Key Hmac(const Key& key, std::initializer_list<Bytes> parts) {
  // HMAC over BLAKE2s with its 64-byte block, as the Noise framework defines it.
  std::vector<uint8_t> joined;
  // The one-shot HMAC call wants a single contiguous input, so the parts are copied together. The
  // copy can hold key material, such as a shared secret passed to a Kdf, and is therefore wiped
  // below.
  for (Bytes p : parts)
    joined.insert(joined.end(), p.begin(), p.end());
  Key out;
  unsigned int n = 0;
  Require(HMAC(EVP_blake2s256(), key.data(), static_cast<int>(key.size()), joined.data(),
               joined.size(), out.data(), &n) != nullptr &&
              n == out.size(),
          "hmac-blake2s");
  Wipe(joined);
  return out;
}

// Extracts a pseudorandom key from the input, then expands it in a chain: each output is the HMAC
// of the previous output followed by a one-byte counter, 1, 2, 3. The first outputs do not depend
// on how many are taken, which is why Kdf1 and Kdf2 can call this and drop the rest. An empty
// input is allowed, as DeriveKeys uses.
std::array<Key, 3> Kdf3(const Key& chaining, Bytes input) {
  Key prk = Hmac(chaining, {input});
  const uint8_t one = 1, two = 2, three = 3;
  std::array<Key, 3> out;
  out[0] = Hmac(prk, {Bytes(&one, 1)});
  out[1] = Hmac(prk, {out[0], Bytes(&two, 1)});
  out[2] = Hmac(prk, {out[1], Bytes(&three, 1)});
  Wipe(prk);
  return out;
}

std::array<Key, 2> Kdf2(const Key& chaining, Bytes input) {
  auto three = Kdf3(chaining, input);
  // The output the caller does not get is still key material, so it is cleared before the array
  // goes away.
  Wipe(three[2]);
  return {three[0], three[1]};
}

Key Kdf1(const Key& chaining, Bytes input) {
  auto three = Kdf3(chaining, input);
  Wipe(three[1]);
  Wipe(three[2]);
  return three[0];
}

Mac KeyedMac(Bytes key, Bytes input) {
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(Blake2sMac()));
  // The output length is a parameter of BLAKE2s itself, so asking for 16 bytes gives a different
  // value from cutting a 32-byte one. The parameter list holds a pointer to `size`, which must
  // therefore live until the init call.
  size_t size = 16;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                         OSSL_PARAM_construct_end()};
  Require(ctx && EVP_MAC_init(ctx.get(), key.data(), key.size(), params) == 1 &&
              EVP_MAC_update(ctx.get(), input.data(), input.size()) == 1,
          "blake2smac");
  Mac out;
  size_t n = 0;
  Require(EVP_MAC_final(ctx.get(), out.data(), &n, out.size()) == 1 && n == out.size(),
          "blake2smac");
  return out;
}

Key NewPrivateKey() {
  Key k;
  RandomBytes(k);
  // X25519 clamping: clears the low three bits, making the number a multiple of 8, then clears the
  // top bit and sets the one below it. A last byte of 0x80 becomes 0x40, for example.
  k[0] &= 248;
  k[31] = (k[31] & 127) | 64;
  return k;
}

// OpenSSL works out the public half when it loads the raw private key, so this only reads it back.
Key PublicKey(const Key& private_key) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), 32));
  Require(pkey != nullptr, "x25519");
  Key out;
  size_t n = out.size();
  Require(EVP_PKEY_get_raw_public_key(pkey.get(), out.data(), &n) == 1 && n == 32, "x25519");
  return out;
}

std::optional<Key> SharedSecret(const Key& private_key, const Key& public_key) {
  std::unique_ptr<EVP_PKEY, PkeyFree> mine(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), 32));
  std::unique_ptr<EVP_PKEY, PkeyFree> theirs(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, public_key.data(), 32));
  // Returns empty rather than throwing, since the public key may come straight from a received
  // message.
  if (!mine || !theirs) return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
  Key out{};
  size_t n = out.size();
  // OpenSSL refuses an all-zero result itself; the check below keeps that true whatever the
  // library version does.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &n) != 1 || n != 32)
    return std::nullopt;
  static const Key zero{};
  // CRYPTO_memcmp takes the same time whatever the bytes are, so the comparison tells nothing
  // about the secret.
  if (CRYPTO_memcmp(out.data(), zero.data(), 32) == 0) return std::nullopt;
  return out;
}

// A key and counter pair must never seal two different messages, or both the secrecy and the tags
// of ChaCha20-Poly1305 break down; keeping them unique is up to the caller.
void AeadSeal(const Key& key, uint64_t counter, Bytes plaintext, Bytes additional, uint8_t* out) {
  EVP_CIPHER_CTX* c = ChachaContext(true);
  auto nonce = CounterNonce(counter);
  int n = 0, f = 0;
  Require(EVP_EncryptInit_ex(c, nullptr, nullptr, key.data(), nonce.data()) == 1, "seal");
  // A null output pointer tells OpenSSL that these bytes are additional data: authenticated but
  // not encrypted.
  if (!additional.empty())
    Require(EVP_EncryptUpdate(c, nullptr, &n, additional.data(),
                              static_cast<int>(additional.size())) == 1,
            "seal");
  if (!plaintext.empty())
    Require(
        EVP_EncryptUpdate(c, out, &n, plaintext.data(), static_cast<int>(plaintext.size())) == 1,
        "seal");
  else
    n = 0;
  Require(EVP_EncryptFinal_ex(c, out + n, &f) == 1, "seal");
  // The tag goes right behind the ciphertext. With an empty plaintext it is the whole output, 16
  // bytes at `out`.
  Require(EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, kAeadTag, out + plaintext.size()) == 1,
          "seal");
}

// The plaintext is written before the tag is checked, so the caller must ignore `out` when this
// returns false.
bool AeadOpen(const Key& key, uint64_t counter, Bytes ciphertext, Bytes additional, uint8_t* out) {
  // Keeps the subtraction below from wrapping around. A 48-byte sealed static key gives a body of
  // 32.
  if (ciphertext.size() < kAeadTag) return false;
  EVP_CIPHER_CTX* c = ChachaContext(false);
  auto nonce = CounterNonce(counter);
  const size_t body = ciphertext.size() - kAeadTag;
  int n = 0, f = 0;
  if (EVP_DecryptInit_ex(c, nullptr, nullptr, key.data(), nonce.data()) != 1) return false;
  if (!additional.empty() && EVP_DecryptUpdate(c, nullptr, &n, additional.data(),
                                               static_cast<int>(additional.size())) != 1)
    return false;
  // The tag is copied first: `out` may overlap the ciphertext.
  uint8_t tag[kAeadTag];
  std::memcpy(tag, ciphertext.data() + body, kAeadTag);
  // Drops the length left by the additional data, so that an empty body finishes at the start of
  // `out`.
  n = 0;
  if (body > 0 && EVP_DecryptUpdate(c, out, &n, ciphertext.data(), static_cast<int>(body)) != 1)
    return false;
  if (EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, kAeadTag, tag) != 1) return false;
  // The final call is where the tag is compared, so the expected tag has to be set before it.
  return EVP_DecryptFinal_ex(c, out + n, &f) == 1;
}

// Writes the ciphertext and then the 16-byte tag, so `out` needs plaintext.size() + 16 bytes. The
// null argument is a secret nonce that this algorithm does not use.
void XAeadSeal(const Key& key, std::span<const uint8_t, 24> nonce, Bytes plaintext,
               Bytes additional, uint8_t* out) {
  unsigned long long n = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out, &n, plaintext.data(), plaintext.size(),
                                             additional.data(), additional.size(), nullptr,
                                             nonce.data(), key.data());
}

bool XAeadOpen(const Key& key, std::span<const uint8_t, 24> nonce, Bytes ciphertext,
               Bytes additional, uint8_t* out) {
  unsigned long long n = 0;
  // libsodium returns 0 when the tag matches and -1 otherwise, also for input shorter than a tag.
  return crypto_aead_xchacha20poly1305_ietf_decrypt(
             out, &n, nullptr, ciphertext.data(), ciphertext.size(), additional.data(),
             additional.size(), nonce.data(), key.data()) == 0;
}

void RandomBytes(std::span<uint8_t> out) {
  // Throws when the generator fails, so a key is never built from bytes that were not filled in.
  Require(RAND_bytes(out.data(), static_cast<int>(out.size())) == 1, "random");
}

void Wipe(std::span<uint8_t> secret) {
  OPENSSL_cleanse(secret.data(), secret.size());
}

}  // namespace tarsel::transport::wireguard
