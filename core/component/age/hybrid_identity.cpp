/*
 * Recovers an age file key from stanzas that combine ML-KEM-768 with X25519. A seed is expanded
 * into both key pairs. Unwrap then takes the stanzas of its type in turn, computes a secret from
 * each half, merges the two with XWingCombine, derives an AEAD key and nonce with HpkeKeySchedule
 * and tries to open the body. Digest and the labeled HKDF helpers do the hashing underneath.
 */
#include "component/age/hybrid_identity.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "common/crypto/aead.h"
#include "common/crypto/mlkem768.h"
#include "component/age/bech32.h"

namespace tarsel::component::age {
namespace {

namespace crypto = common::crypto;

constexpr size_t kX25519Size = 32;
// The ciphertext comes first and the X25519 share last, 1088 + 32 = 1120 bytes; Unwrap splits at
// the same point.
constexpr size_t kEncapsulationSize = crypto::kMlKem768CiphertextSize + kX25519Size;
// X-Wing's domain separator, "\.//^\".
constexpr uint8_t kXWingLabel[] = {0x5c, 0x2e, 0x2f, 0x2f, 0x5e, 0x5c};
// "HPKE", the X-Wing KEM (0x647a), HKDF-SHA-256 (1), ChaCha20-Poly1305 (3).
constexpr uint8_t kSuiteId[] = {'H', 'P', 'K', 'E', 0x64, 0x7a, 0x00, 0x01, 0x00, 0x03};

// Hashes the parts in order as one message. Once a step fails, `ok` skips the remaining OpenSSL
// calls and the single throw at the end reports it.
Bytes Digest(const EVP_MD* md, std::span<const std::span<const uint8_t>> parts, size_t length) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  Bytes out(length);
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1;
  for (std::span<const uint8_t> part : parts) {
    ok = ok && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
  }
  // SHAKE256 produces as many bytes as asked for. Other digests write their own full size, so
  // `length` must equal that size.
  if (md == EVP_shake256()) {
    ok = ok && EVP_DigestFinalXOF(ctx.get(), out.data(), out.size()) == 1;
  } else {
    unsigned int n = 0;
    ok = ok && EVP_DigestFinal_ex(ctx.get(), out.data(), &n) == 1 && n == length;
  }
  if (!ok) throw std::runtime_error("digest failed");
  return out;
}

Bytes Concat(std::initializer_list<std::span<const uint8_t>> parts) {
  Bytes out;
  for (std::span<const uint8_t> p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// RFC 9180's LabeledExtract and LabeledExpand over HKDF-SHA-256.
Bytes LabeledExtract(std::span<const uint8_t> salt, std::string_view label,
                     std::span<const uint8_t> ikm) {
  return HMACSHA256(salt, Concat({AsBytes("HPKE-v1"), kSuiteId, AsBytes(label), ikm}));
}

Bytes LabeledExpand(std::span<const uint8_t> prk, std::string_view label,
                    std::span<const uint8_t> info, size_t length) {
  // The length goes in as two big-endian bytes, so 32 becomes 0x00 0x20. It is part of the hashed
  // input, so a shorter output is not a prefix of a longer one.
  const uint8_t size[] = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  const Bytes labeled = Concat({size, AsBytes("HPKE-v1"), kSuiteId, AsBytes(label), info});
  // HKDF-Expand for lengths up to one hash block, all HPKE asks for here.
  Bytes block = HMACSHA256(prk, Concat({labeled, std::array<uint8_t, 1>{1}}));
  // Cuts the 32-byte block down, to 12 bytes for the nonce. Requests must stay within 32, since
  // beyond that resize would only append zeros.
  block.resize(length);
  return block;
}

}  // namespace

XWingKeys ExpandXWingSeed(std::span<const uint8_t> seed) {
  // The 96 bytes are used as two 32-byte ML-KEM seeds followed by the X25519 secret. Changing this
  // split would give existing seeds different keys.
  Bytes expanded = Digest(EVP_shake256(), std::array{seed}, 96);
  crypto::MlKem768KeyPair mlkem =
      crypto::MlKem768KeyFromSeed(std::span<const uint8_t, 32>(expanded.data(), 32),
                                  std::span<const uint8_t, 32>(expanded.data() + 32, 32));
  XWingKeys keys;
  keys.mlkem_encapsulation_key = std::move(mlkem.encapsulation_key);
  keys.mlkem_decapsulation_key = std::move(mlkem.decapsulation_key);
  keys.x25519_secret.assign(expanded.begin() + 64, expanded.end());
  keys.x25519_public = X25519Public(keys.x25519_secret);
  OPENSSL_cleanse(expanded.data(), expanded.size());
  return keys;
}

// The order of the parts is fixed by X-Wing. Swapping the share and the public key, for example,
// gives another secret, and stanzas sealed by others would no longer open.
Bytes XWingCombine(std::span<const uint8_t> mlkem_secret, std::span<const uint8_t> x25519_secret,
                   std::span<const uint8_t> x25519_share, std::span<const uint8_t> x25519_public) {
  const std::span<const uint8_t> parts[] = {mlkem_secret, x25519_secret, x25519_share,
                                            x25519_public, kXWingLabel};
  return Digest(EVP_sha3_256(), parts, 32);
}

// Base mode has no pre-shared key, so the mode byte is 0 and the key and its id are empty, yet the
// hash of the empty id still belongs in the context. `info` enters through its hash, so another
// text leads to another key.
HpkeContext HpkeKeySchedule(std::span<const uint8_t> shared_secret, std::string_view info) {
  const uint8_t mode_base[] = {0};
  const Bytes psk_id_hash = LabeledExtract({}, "psk_id_hash", {});
  const Bytes info_hash = LabeledExtract({}, "info_hash", AsBytes(info));
  const Bytes context = Concat({mode_base, psk_id_hash, info_hash});
  // The shared secret is the salt here, and the input keying material is the empty pre-shared key.
  Bytes secret = LabeledExtract(shared_secret, "secret", {});
  HpkeContext out{LabeledExpand(secret, "key", context, 32),
                  LabeledExpand(secret, "base_nonce", context, 12)};
  OPENSSL_cleanse(secret.data(), secret.size());
  return out;
}

Result<std::shared_ptr<HybridIdentity>> HybridIdentity::Parse(std::string_view text) {
  // The dash before the separator '1' is part of the prefix, which is lower case because the
  // decoder lower-cases it.
  Result<std::vector<uint8_t>> secret = DecodeSecretKey(text, "age-secret-key-pq-");
  if (!secret) return secret.error();
  auto identity = std::make_shared<HybridIdentity>(*secret);
  // The constructor has already expanded the seed into keys, so this copy is no longer needed.
  OPENSSL_cleanse(secret->data(), secret->size());
  return identity;
}

HybridIdentity::HybridIdentity(std::span<const uint8_t> seed) : keys_(ExpandXWingSeed(seed)) {}

HybridIdentity::~HybridIdentity() {
  OPENSSL_cleanse(keys_.mlkem_decapsulation_key.data(), keys_.mlkem_decapsulation_key.size());
  OPENSSL_cleanse(keys_.x25519_secret.data(), keys_.x25519_secret.size());
}

// Has three outcomes: the file key, an empty optional when no stanza opened, or an error. A
// malformed stanza of this type ends the search at once, even if a later one would open.
Result<std::optional<Bytes>> HybridIdentity::Unwrap(const std::vector<Stanza>& stanzas) const {
  for (const Stanza& stanza : stanzas) {
    if (stanza.type != kHybridStanzaType) continue;
    Result<std::string> enc =
        RecipientShare(stanza, kEncapsulationSize, "invalid mlkem768x25519 recipient block");
    if (!enc) return enc.error();
    // These spans look into `enc`, which must stay alive until the secrets have been combined.
    const std::span<const uint8_t> ct = AsBytes(*enc);
    const std::span<const uint8_t> mlkem_ct = ct.first(crypto::kMlKem768CiphertextSize);
    const std::span<const uint8_t> x25519_share = ct.subspan(crypto::kMlKem768CiphertextSize);

    Result<std::vector<uint8_t>> mlkem_secret =
        crypto::MlKem768Decapsulate(keys_.mlkem_decapsulation_key, mlkem_ct);
    if (!mlkem_secret) return mlkem_secret.error();
    std::optional<Bytes> x25519_secret = X25519(keys_.x25519_secret, x25519_share);
    if (!x25519_secret) return Error::New("invalid mlkem768x25519 recipient");
    Bytes shared = XWingCombine(*mlkem_secret, *x25519_secret, x25519_share, keys_.x25519_public);
    OPENSSL_cleanse(mlkem_secret->data(), mlkem_secret->size());
    OPENSSL_cleanse(x25519_secret->data(), x25519_secret->size());
    HpkeContext hpke = HpkeKeySchedule(shared, kHybridInfo);
    OPENSSL_cleanse(shared.data(), shared.size());

    Result<crypto::AeadPtr> aead = crypto::NewChacha20Poly1305(hpke.key);
    // Wiped before the error check, so the key is cleared on both paths.
    OPENSSL_cleanse(hpke.key.data(), hpke.key.size());
    if (!aead) return aead.error();
    Bytes file_key(16);
    // A stanza for another recipient does not open (ML-KEM's implicit rejection gives a
    // different secret); try the next one.
    if ((*aead)->Open(file_key.data(), hpke.base_nonce, stanza.body)) continue;
    // The first stanza that opens wins. Whether its key also fits the header is checked separately
    // by VerifyHeaderMAC.
    return std::optional<Bytes>(std::move(file_key));
  }
  return std::optional<Bytes>();
}

}  // namespace tarsel::component::age
