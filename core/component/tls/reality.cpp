#include "component/tls/reality.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>

#include "common/crypto/aead.h"
#include "common/ntp/clock.h"
#include "component/ca/fingerprint.h"
#include "component/tls/handshake/codes.h"
#include "component/tls/handshake/key_schedule.h"
#include "component/tls/reality_fallback.h"
#include "log/log.h"

namespace tarsel::component::tls {

const Error ErrRealityAuthenticationFailed = Error::New("REALITY authentication failed");

namespace {

namespace nc = common::net::conn;
namespace hs = handshake;

// The session id starts after the handshake header (4), version (2), random (32) and the
// session id's length byte (1).
constexpr size_t kSessionIdOffset = 39;
constexpr size_t kSessionIdSize = 32;

// One handshake attempt's view of the server: the key its certificate must prove.
struct RealityVerifier {
  std::string server_name;
  std::vector<uint8_t> auth_key;
  bool verified = false;
  std::weak_ptr<engine::Conn> conn;

  Error VerifyConnection(const std::vector<X509*>& chain) {
    if (auto c = conn.lock()) {
      log::Debugln("REALITY localAddr: %v is using X25519MLKEM768 for TLS' communication: %v",
                   c->RemoteAddr().String(),
                   c->State().KeyShareGroup() == hs::group::kX25519MLKEM768);
    }
    X509* leaf = chain.front();
    EVP_PKEY* key = X509_get0_pubkey(leaf);
    if (key != nullptr && EVP_PKEY_get_id(key) == EVP_PKEY_ED25519 && !auth_key.empty()) {
      std::vector<uint8_t> raw(32);
      size_t n = raw.size();
      const ASN1_BIT_STRING* signature = nullptr;
      X509_get0_signature(&signature, nullptr, leaf);
      if (EVP_PKEY_get_raw_public_key(key, raw.data(), &n) == 1 && n == raw.size() &&
          signature != nullptr) {
        const auto expected = RealityCertificateSignature(auth_key, raw);
        const int length = ASN1_STRING_length(signature);
        if (static_cast<size_t>(length) == expected.size() &&
            CRYPTO_memcmp(ASN1_STRING_get0_data(signature), expected.data(), expected.size()) ==
                0) {
          verified = true;
          return {};
        }
      }
    }
    // Not our server: it must then be the real site, trusted by the system's roots.
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> roots(X509_STORE_new(),
                                                                  X509_STORE_free);
    X509_STORE_set_default_paths(roots.get());
    return ca::VerifyChain(chain, roots.get(), server_name, nullptr, false);
  }
};

// The classic key of the first prepared share, or the X25519 half of a hybrid one.
Result<const hs::KeyShare*> ClientKey(const hs::ClientHello& hello) {
  if (hello.Shares().empty()) return Error::New("nil keyShareKeys");
  for (const auto& share : hello.Shares())
    if (share->Group() != hs::group::kX25519MLKEM768) return share.get();
  for (const auto& share : hello.Shares())
    if (share->Group() == hs::group::kX25519MLKEM768) return &share->Classic();
  return Error::New("nil ecdheKey");
}

Error SealToken(hs::ClientHello& hello, const RealityConfig& config, RealityVerifier& verifier) {
  hello.SetSessionId(hs::Bytes(kSessionIdSize, 0));
  const hs::Bytes unsealed = hello.Marshal();
  if (unsealed.size() < kSessionIdOffset + kSessionIdSize)
    return Error::New("tls: ClientHello too short for REALITY");
  // The server compares this time with its own: the NTP-corrected one.
  const auto now = common::ntp::Now();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
  const auto plaintext =
      RealityTokenPlaintext(static_cast<uint64_t>(seconds.count()), config.ShortID);

  auto key = ClientKey(hello);
  if (!key) return key.error();
  auto shared = (*key)->Agree(config.PublicKey);
  if (!shared) return shared.error();
  if (shared->empty()) return Error::New("nil auth_key");
  const hs::Bytes& random = hello.Draws().random;
  verifier.auth_key = RealityAuthKey(*shared, random);
  OPENSSL_cleanse(shared->data(), shared->size());

  auto aead = common::crypto::NewAesGcm(verifier.auth_key);
  if (!aead) return aead.error();
  hs::Bytes sealed(kSessionIdSize);
  (*aead)->Seal(sealed.data(), std::span<const uint8_t>(random).subspan(20, 12), plaintext,
                unsealed);
  hello.SetSessionId(std::move(sealed));
  return {};
}

}  // namespace

std::array<uint8_t, 16> RealityTokenPlaintext(uint64_t unix_seconds,
                                              const std::array<uint8_t, 8>& short_id) {
  std::array<uint8_t, 16> out{};
  for (int i = 0; i < 8; ++i)
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(unix_seconds >> (56 - 8 * i));
  out[0] = 1;
  out[1] = 8;
  out[2] = 2;
  std::copy(short_id.begin(), short_id.end(), out.begin() + 8);
  return out;
}

std::vector<uint8_t> RealityAuthKey(std::span<const uint8_t> shared_secret,
                                    std::span<const uint8_t> client_random) {
  static const uint8_t kInfo[] = {'R', 'E', 'A', 'L', 'I', 'T', 'Y'};
  const EVP_MD* md = EVP_sha256();
  const auto prk = hs::HkdfExtract(md, client_random.first(20), shared_secret);
  return hs::HkdfExpand(md, prk, kInfo, 32);
}

std::vector<uint8_t> RealityCertificateSignature(std::span<const uint8_t> auth_key,
                                                 std::span<const uint8_t> ed25519_public_key) {
  return hs::Hmac(EVP_sha512(), auth_key, ed25519_public_key);
}

nc::Task<Result<nc::ConnPtr>> GetRealityConn(context::cancel::ContextPtr ctx, nc::ConnPtr conn,
                                             std::string server_name, RealityConfig config,
                                             ClientHelloPreset preset) {
  auto verifier = std::make_shared<RealityVerifier>();
  verifier->server_name = server_name;

  // The certificate check is the verifier's alone; no tickets, as a resumed session would
  // carry no token.
  auto tls_config = std::make_shared<ca::TLSConfig>();
  tls_config->ServerName = server_name;
  tls_config->VerifyConnection = [verifier](const std::vector<X509*>& chain, const std::string&) {
    return verifier->VerifyConnection(chain);
  };

  auto client = UClient(conn, tls_config, preset);
  if (!client) co_return client.error();
  std::shared_ptr<engine::Conn> tls = *client;
  verifier->conn = tls;
  if (!config.SupportX25519MLKEM768) {
    if (Error err = BuildRemovedX25519MLKEM768HandshakeState(*tls)) co_return err;
  }
  tls->SetHelloSealer(
      [verifier, config](hs::ClientHello& hello) { return SealToken(hello, config, *verifier); });

  if (Error err = co_await tls->HandshakeContext(std::move(ctx))) co_return err;
  // The second value names the AEAD that sealed the token (a Go type name in other clients).
  log::Debugln("REALITY Authentication: %v, AEAD: %s", verifier->verified, "AES-256-GCM");
  if (verifier->verified) co_return nc::ConnPtr(tls);
  StartRealityFallback(tls, server_name, preset);
  co_return ErrRealityAuthenticationFailed;
}

}  // namespace tarsel::component::tls
