#include "component/age/x25519_identity.h"

#include <openssl/crypto.h>

#include "common/crypto/aead.h"
#include "component/age/bech32.h"

namespace tarsel::component::age {
namespace {

constexpr std::string_view kStanzaType = "X25519";
constexpr std::string_view kWrapLabel = "age-encryption.org/v1/X25519";

}  // namespace

Result<std::shared_ptr<X25519Identity>> X25519Identity::Parse(std::string_view text) {
  Result<std::vector<uint8_t>> secret = DecodeSecretKey(text, "age-secret-key-");
  if (!secret) return secret.error();
  auto identity = std::make_shared<X25519Identity>(std::span<const uint8_t, 32>(*secret));
  OPENSSL_cleanse(secret->data(), secret->size());
  return identity;
}

X25519Identity::X25519Identity(std::span<const uint8_t, 32> secret)
    : public_key_(X25519Public(secret)) {
  std::copy(secret.begin(), secret.end(), secret_.begin());
}

X25519Identity::~X25519Identity() {
  OPENSSL_cleanse(secret_.data(), secret_.size());
}

Result<std::optional<Bytes>> X25519Identity::Unwrap(const std::vector<Stanza>& stanzas) const {
  for (const Stanza& stanza : stanzas) {
    if (stanza.type != kStanzaType) continue;
    Result<std::string> share = RecipientShare(stanza, 32, "invalid X25519 recipient block");
    if (!share) return share.error();

    std::optional<Bytes> shared = X25519(secret_, AsBytes(*share));
    if (!shared) return Error::New("invalid X25519 recipient");
    Bytes salt(share->begin(), share->end());
    salt.insert(salt.end(), public_key_.begin(), public_key_.end());
    const Bytes wrap_key = HKDF(*shared, salt, kWrapLabel, 32);
    OPENSSL_cleanse(shared->data(), shared->size());

    Result<common::crypto::AeadPtr> aead = common::crypto::NewChacha20Poly1305(wrap_key);
    if (!aead) return aead.error();
    const std::array<uint8_t, 12> nonce{};
    Bytes file_key(16);
    // A stanza for another recipient does not open; try the next one.
    if ((*aead)->Open(file_key.data(), nonce, stanza.body)) continue;
    return std::optional<Bytes>(std::move(file_key));
  }
  return std::optional<Bytes>();
}

}  // namespace tarsel::component::age
