#include "component/tls/server/reality.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>

#include "common/crypto/aead.h"
#include "common/ntp/clock.h"
#include "component/tls/handshake/codes.h"
#include "component/tls/reality.h"

namespace tarsel::component::tls::server {

namespace hs = handshake;

namespace {

constexpr size_t kSessionIdSize = 32;
constexpr size_t kEd25519SignatureSize = 64;

// The client's X25519 public key: its X25519 share, else the X25519 half of its hybrid share.
std::optional<Bytes> ClientX25519(const ClientHelloInfo& hello) {
  for (const auto& [group, share] : hello.key_shares)
    if (group == hs::group::kX25519 && share.size() == 32) return share;
  for (const auto& [group, share] : hello.key_shares)
    if (group == hs::group::kX25519MLKEM768 && share.size() >= 32)
      return Bytes(share.end() - 32, share.end());
  return std::nullopt;
}

std::optional<Bytes> SharedSecret(std::span<const uint8_t> private_key,
                                  std::span<const uint8_t> peer) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> own(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(),
                                   private_key.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> other(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()),
      EVP_PKEY_free);
  if (!own || !other) return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new(own.get(), nullptr), EVP_PKEY_CTX_free);
  Bytes secret(32);
  size_t n = secret.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), other.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), secret.data(), &n) != 1 || n != secret.size())
    return std::nullopt;
  return secret;
}

}  // namespace

std::optional<RealityClient> OpenRealityToken(const ClientHelloInfo& hello, const Bytes& message,
                                              const RealityServerConfig& config) {
  if (hello.session_id.size() != kSessionIdSize ||
      hello.session_id_offset + kSessionIdSize > message.size())
    return std::nullopt;
  auto peer = ClientX25519(hello);
  if (!peer) return std::nullopt;
  auto shared = SharedSecret(config.PrivateKey, *peer);
  if (!shared) return std::nullopt;
  RealityClient client;
  client.AuthKey = RealityAuthKey(*shared, hello.random);

  // The token was sealed over the hello with a zero session id.
  Bytes additional = message;
  std::fill_n(additional.begin() + static_cast<ptrdiff_t>(hello.session_id_offset), kSessionIdSize,
              0);
  auto aead = common::crypto::NewAesGcm(client.AuthKey);
  if (!aead) return std::nullopt;
  uint8_t plaintext[16];
  if ((*aead)->Open(plaintext, std::span<const uint8_t>(hello.random).subspan(20, 12),
                    hello.session_id, additional))
    return std::nullopt;

  std::copy_n(plaintext, 3, client.Version.begin());
  for (int i = 3; i < 8; ++i)
    client.UnixTime = client.UnixTime << 8 | plaintext[i];
  std::copy_n(plaintext + 8, 8, client.ShortID.begin());
  if (std::find(config.ShortIds.begin(), config.ShortIds.end(), client.ShortID) ==
      config.ShortIds.end())
    return std::nullopt;
  if (config.MaxTimeDiff.count() > 0) {
    // The client's time has whole seconds; ours is taken as it is.
    const auto now = config.Now ? config.Now() : common::ntp::Now();
    const auto diff =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()) -
        std::chrono::seconds(static_cast<int64_t>(client.UnixTime));
    if (std::chrono::abs(diff) > config.MaxTimeDiff) return std::nullopt;
  }
  return client;
}

Result<Credential> RealityCredential(std::span<const uint8_t> auth_key) {
  std::shared_ptr<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert) return Error::New("reality: cannot make a certificate");
  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  if (X509_sign(cert.get(), key.get(), nullptr) <= 0)
    return Error::New("reality: cannot make a certificate");
  const int n = i2d_X509(cert.get(), nullptr);
  Bytes der(static_cast<size_t>(n));
  uint8_t* p = der.data();
  i2d_X509(cert.get(), &p);

  // An Ed25519 signature is the certificate's last 64 bytes; the proof takes its place.
  Bytes raw(32);
  size_t raw_size = raw.size();
  EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &raw_size);
  const Bytes proof = RealityCertificateSignature(auth_key, raw);
  std::copy(proof.begin(), proof.end(), der.end() - static_cast<ptrdiff_t>(kEd25519SignatureSize));
  return Credential{{std::move(der)}, std::move(key)};
}

}  // namespace tarsel::component::tls::server
