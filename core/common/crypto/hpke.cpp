/*
 * Sets up HPKE base mode between a sender and a recipient over X25519 and HKDF-SHA256, with
 * OpenSSL doing the curve and hash work. Each setup function runs Diffie-Hellman, hashes the
 * result with both public values into a shared secret, and feeds that to MakeContext, which
 * derives the key, base nonce and exporter secret. Both sides must hash identical bytes in
 * identical order to arrive at the same Context. A Context counts its messages, so the recipient
 * has to open them in the order they were sealed.
 */
#include "common/crypto/hpke.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>
#include <string_view>

namespace tarsel::common::crypto::hpke {

namespace {

constexpr size_t kHashSize = 32;  // SHA-256
constexpr size_t kNonceSize = 12;
constexpr std::string_view kVersionLabel = "HPKE-v1";

void Put16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void Append(Bytes& out, std::span<const uint8_t> b) {
  out.insert(out.end(), b.begin(), b.end());
}
void Append(Bytes& out, std::string_view s) {
  out.insert(out.end(), s.begin(), s.end());
}

Bytes Hmac(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  Bytes out(kHashSize);
  unsigned int n = 0;
  // An empty span may carry a null pointer, so an empty key, such as the empty salts below, goes
  // in as a valid pointer with length 0. HMAC pads keys with zeros, so this equals HKDF's default
  // salt of 32 zero bytes.
  static const uint8_t kEmpty = 0;
  HMAC(EVP_sha256(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()), data.data(),
       data.size(), out.data(), &n);
  return out;
}

// HKDF (RFC 5869) with SHA-256.
Bytes Extract(std::span<const uint8_t> salt, std::span<const uint8_t> ikm) {
  return Hmac(salt, ikm);
}

Bytes Expand(std::span<const uint8_t> prk, std::span<const uint8_t> info, size_t length) {
  Bytes out, block;
  // Each block is the HMAC of the previous block, info and a counter byte starting at 1; the first
  // has no previous block. A length of 12 computes one 32-byte block and keeps its first 12 bytes.
  for (uint8_t i = 1; out.size() < length; ++i) {
    Bytes input = block;
    Append(input, info);
    input.push_back(i);
    block = Hmac(prk, input);
    Append(out, block);
  }
  out.resize(length);
  return out;
}

// The label and suite id go in front of the input keying material, not into the salt, so equal
// inputs give unrelated results under different labels or suites.
Bytes LabeledExtract(std::span<const uint8_t> suite_id, std::span<const uint8_t> salt,
                     std::string_view label, std::span<const uint8_t> ikm) {
  Bytes labeled;
  Append(labeled, kVersionLabel);
  Append(labeled, suite_id);
  Append(labeled, label);
  Append(labeled, ikm);
  return Extract(salt, labeled);
}

Bytes LabeledExpand(std::span<const uint8_t> suite_id, std::span<const uint8_t> prk,
                    std::string_view label, std::span<const uint8_t> info, size_t length) {
  Bytes labeled;
  // The length leads as two big-endian bytes, 00 20 for 32, so a shorter output is not simply the
  // start of a longer one.
  Put16(labeled, static_cast<uint16_t>(length));
  Append(labeled, kVersionLabel);
  Append(labeled, suite_id);
  Append(labeled, label);
  Append(labeled, info);
  return Expand(prk, labeled, length);
}

// Used for the steps inside the KEM, the shared secret and DeriveKeyPair; the key schedule and
// Export use HpkeSuiteId. Mixing them up would break agreement with other implementations.
Bytes KemSuiteId() {
  Bytes id = {'K', 'E', 'M'};
  Put16(id, kDhkemX25519HkdfSha256);
  return id;
}

Bytes HpkeSuiteId(const Suite& s) {
  Bytes id = {'H', 'P', 'K', 'E'};
  Put16(id, s.kem);
  Put16(id, s.kdf);
  Put16(id, s.aead);
  return id;
}

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Gives a null pointer when OpenSSL refuses the bytes, for instance for a wrong length, so callers
// taking outside keys test it.
PKey PrivateKey(std::span<const uint8_t> raw) {
  return PKey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size()),
              EVP_PKEY_free);
}

Bytes PublicOf(EVP_PKEY* key) {
  Bytes out(32);
  size_t n = out.size();
  EVP_PKEY_get_raw_public_key(key, out.data(), &n);
  return out;
}

Result<Bytes> Dh(EVP_PKEY* own, std::span<const uint8_t> peer_public) {
  PKey peer(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), peer_public.size()),
      EVP_PKEY_free);
  const Error bad = Error::New("hpke: invalid public key");
  if (!peer) return bad;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(own, nullptr),
                                                                  EVP_PKEY_CTX_free);
  Bytes out(32);
  size_t n = out.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &n) != 1)
    return bad;
  // A low-order point gives zeros (RFC 9180 section 7.1.4).
  bool zero = true;
  for (uint8_t b : out)
    zero = zero && b == 0;
  if (zero) return bad;
  return out;
}

Bytes SharedSecret(std::span<const uint8_t> dh, std::span<const uint8_t> enc,
                   std::span<const uint8_t> recipient_public) {
  const Bytes suite_id = KemSuiteId();
  // The order is enc, then the recipient's public key, on both sides: 64 bytes for two X25519
  // keys.
  Bytes kem_context(enc.begin(), enc.end());
  Append(kem_context, recipient_public);
  const Bytes prk = LabeledExtract(suite_id, {}, "eae_prk", dh);
  return LabeledExpand(suite_id, prk, "shared_secret", kem_context, kHashSize);
}

size_t KeySize(uint16_t aead) {
  return aead == kAes128Gcm ? 16 : 32;
}

}  // namespace

// Both setup functions check this first, because KeySize and MakeContext treat an unknown AEAD id
// as one of the known ones.
bool Supported(const Suite& s) {
  return s.kem == kDhkemX25519HkdfSha256 && s.kdf == kHkdfSha256 &&
         (s.aead == kAes128Gcm || s.aead == kAes256Gcm || s.aead == kChaCha20Poly1305);
}

// The key schedule of base mode (no PSK).
Result<Context> MakeContext(const Suite& suite, std::span<const uint8_t> shared_secret,
                            std::span<const uint8_t> info) {
  const Bytes id = HpkeSuiteId(suite);
  Bytes context = {0};  // mode_base
  // With the mode byte and two 32-byte hashes the context comes to 65 bytes. The psk_id is empty
  // in this mode but its hash still has to be included.
  Append(context, LabeledExtract(id, {}, "psk_id_hash", {}));
  Append(context, LabeledExtract(id, {}, "info_hash", info));
  // The shared secret is the salt here and the empty PSK the input, not the other way round.
  const Bytes secret = LabeledExtract(id, shared_secret, "secret", {});
  Context c;
  c.suite_ = suite;
  c.key_ = LabeledExpand(id, secret, "key", context, KeySize(suite.aead));
  c.base_nonce_ = LabeledExpand(id, secret, "base_nonce", context, kNonceSize);
  c.exporter_secret_ = LabeledExpand(id, secret, "exp", context, kHashSize);
  // NewAesGcm is told nothing but the key, whose 16 or 32 bytes distinguish the two AES suites.
  auto aead = suite.aead == kChaCha20Poly1305 ? NewChacha20Poly1305(c.key_) : NewAesGcm(c.key_);
  if (!aead) return aead.error();
  c.aead_ = std::move(*aead);
  return c;
}

// XORs the sequence number, big-endian, into the last 8 of the 12 bytes. For message 258 (0x0102)
// byte 11 is XORed with 2 and byte 10 with 1.
Bytes Context::Nonce() const {
  Bytes nonce = base_nonce_;
  for (size_t i = 0; i < 8; ++i)
    nonce[kNonceSize - 1 - i] ^= static_cast<uint8_t>(sequence_ >> (8 * i));
  return nonce;
}

Bytes Context::Seal(std::span<const uint8_t> aad, std::span<const uint8_t> plaintext) {
  Bytes out(plaintext.size() + aead_->Overhead());
  aead_->Seal(out.data(), Nonce(), plaintext, aad);
  // Moves on after each message so that no two in a row share a nonce under this key.
  ++sequence_;
  return out;
}

Result<Bytes> Context::Open(std::span<const uint8_t> aad, std::span<const uint8_t> ciphertext) {
  // Checked first because the subtraction below would wrap around.
  if (ciphertext.size() < aead_->Overhead()) return Error::New("hpke: ciphertext too short");
  Bytes out(ciphertext.size() - aead_->Overhead());
  if (Error err = aead_->Open(out.data(), Nonce(), ciphertext, aad)) return err;
  // Reached only on success: a refused ciphertext leaves the count alone, and the genuine next
  // message still opens.
  ++sequence_;
  return out;
}

// Leaves the sequence number alone, so exporting may happen between messages without upsetting
// them.
Bytes Context::Export(std::span<const uint8_t> exporter_context, size_t length) const {
  return LabeledExpand(HpkeSuiteId(suite_), exporter_secret_, "sec", exporter_context, length);
}

// Deterministic: the same ikm gives the same pair. The private key is expanded to exactly 32
// bytes, the length X25519 takes.
std::pair<Bytes, Bytes> DeriveKeyPair(std::span<const uint8_t> ikm) {
  const Bytes suite_id = KemSuiteId();
  const Bytes prk = LabeledExtract(suite_id, {}, "dkp_prk", ikm);
  Bytes sk = LabeledExpand(suite_id, prk, "sk", {}, 32);
  PKey key = PrivateKey(sk);
  return {sk, PublicOf(key.get())};
}

Result<std::pair<Bytes, Context>> SetupBaseS(const Suite& suite,
                                             std::span<const uint8_t> recipient_public,
                                             std::span<const uint8_t> info,
                                             std::optional<Bytes> ephemeral_private) {
  if (!Supported(suite)) return Error::New("hpke: unsupported suite");
  // A given private key makes enc and all derived keys repeatable; without one a fresh pair is
  // generated for each call.
  PKey ephemeral = ephemeral_private
                       ? PrivateKey(*ephemeral_private)
                       : PKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"), EVP_PKEY_free);
  if (!ephemeral) return Error::New("hpke: invalid private key");
  auto dh = Dh(ephemeral.get(), recipient_public);
  if (!dh) return dh.error();
  Bytes enc = PublicOf(ephemeral.get());
  Bytes shared = SharedSecret(*dh, enc, recipient_public);
  OPENSSL_cleanse(dh->data(), dh->size());
  auto context = MakeContext(suite, shared, info);
  // Wiped before the result is tested, so the secret is cleared on the failure path too.
  OPENSSL_cleanse(shared.data(), shared.size());
  if (!context) return context.error();
  return std::make_pair(std::move(enc), std::move(*context));
}

Result<Context> SetupBaseR(const Suite& suite, std::span<const uint8_t> enc,
                           std::span<const uint8_t> recipient_private,
                           std::span<const uint8_t> info) {
  if (!Supported(suite)) return Error::New("hpke: unsupported suite");
  PKey own = PrivateKey(recipient_private);
  if (!own) return Error::New("hpke: invalid private key");
  auto dh = Dh(own.get(), enc);
  if (!dh) return dh.error();
  // The recipient's public key is recomputed from its private key and must equal the one the
  // sender used, or the two secrets differ and the first Open fails.
  Bytes shared = SharedSecret(*dh, enc, PublicOf(own.get()));
  OPENSSL_cleanse(dh->data(), dh->size());
  auto context = MakeContext(suite, shared, info);
  OPENSSL_cleanse(shared.data(), shared.size());
  return context;
}

}  // namespace tarsel::common::crypto::hpke
