#include "component/tls/server/server_messages.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>

#include "common/crypto/mlkem768.h"
#include "component/tls/handshake/codes.h"
#include "component/tls/handshake/key_schedule.h"
#include "component/tls/handshake/key_share.h"
#include "component/tls/handshake/messages.h"
#include "component/tls/handshake/signature.h"

namespace tarsel::component::tls::server {

namespace hs = handshake;

bool ListHas(const std::vector<uint16_t>& list, uint16_t v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

Result<Exchange> AnswerKeyShare(const ClientHelloInfo& hello) {
  // X25519 when offered, else the hybrid (ML-KEM first, X25519 second in share and secret).
  for (uint16_t wanted : {hs::group::kX25519, hs::group::kX25519MLKEM768}) {
    for (const auto& [group, client_share] : hello.key_shares) {
      if (group != wanted) continue;
      auto own = hs::NewKeyShare(hs::group::kX25519);
      if (!own) return own.error();
      if (group == hs::group::kX25519) {
        auto secret = (*own)->Agree(client_share);
        if (!secret) return secret.error();
        return Exchange{group, (*own)->Public(), std::move(*secret)};
      }
      const size_t ek_size = common::crypto::kMlKem768EncapsulationKeySize;
      if (client_share.size() != ek_size + 32) return Error::New("tls: invalid client key share");
      auto kem = common::crypto::MlKem768Encapsulate(std::span(client_share).first(ek_size));
      if (!kem) return kem.error();
      auto ecdh = (*own)->Agree(std::span(client_share).subspan(ek_size));
      if (!ecdh) return ecdh.error();
      Exchange e{group, kem->ciphertext, kem->shared_secret};
      e.share.insert(e.share.end(), (*own)->Public().begin(), (*own)->Public().end());
      e.secret.insert(e.secret.end(), ecdh->begin(), ecdh->end());
      return e;
    }
  }
  return Error::New("tls: no key share this server can answer");
}

size_t OpenServerHello(hs::WireWriter& w, std::span<const uint8_t> random,
                       const ClientHelloInfo& hello, uint16_t suite) {
  w.U16(hs::version::kTls12);
  w.Put(random);
  w.PutVector(1, hello.session_id);
  w.U16(suite);
  w.U8(0);
  const size_t extensions = w.Open(2);
  w.U16(hs::extension::kSupportedVersions);
  w.U16(2);
  w.U16(hs::version::kTls13);
  return extensions;
}

Bytes ServerHelloMessage(const ClientHelloInfo& hello, uint16_t suite, const Exchange& exchange,
                         std::optional<uint16_t> selected_identity) {
  Bytes body;
  hs::WireWriter w(body);
  Bytes random(32);
  RAND_bytes(random.data(), static_cast<int>(random.size()));
  const size_t extensions = OpenServerHello(w, random, hello, suite);
  w.U16(hs::extension::kKeyShare);
  const size_t key_share = w.Open(2);
  w.U16(exchange.group);
  w.PutVector(2, exchange.share);
  w.Close(key_share);
  if (selected_identity) {
    w.U16(hs::extension::kPreSharedKey);
    w.U16(2);
    w.U16(*selected_identity);
  }
  w.Close(extensions);
  return hs::HandshakeMessage(hs::message::kServerHello, body);
}

Bytes HelloRetryRequestMessage(const ClientHelloInfo& hello, uint16_t suite, uint16_t group,
                               bool ech_confirmation) {
  Bytes body;
  hs::WireWriter w(body);
  const size_t extensions = OpenServerHello(w, hs::kHelloRetryRandom, hello, suite);
  w.U16(hs::extension::kKeyShare);
  w.U16(2);
  w.U16(group);
  if (ech_confirmation) {
    w.U16(hs::extension::kEncryptedClientHello);
    w.PutVector(2, Bytes(8, 0));
  }
  w.Close(extensions);
  return hs::HandshakeMessage(hs::message::kServerHello, body);
}

std::optional<uint16_t> RetryGroup(const ClientHelloInfo& hello) {
  for (uint16_t wanted : {hs::group::kX25519, hs::group::kX25519MLKEM768}) {
    if (!ListHas(hello.supported_groups, wanted)) continue;
    const bool shared = std::any_of(hello.key_shares.begin(), hello.key_shares.end(),
                                    [&](const auto& share) { return share.first == wanted; });
    if (!shared) return wanted;
  }
  return std::nullopt;
}

Bytes CertificateMessage(const Credential& credential) {
  Bytes body;
  hs::WireWriter w(body);
  w.PutVector(1, Bytes{});
  const size_t list = w.Open(3);
  for (const auto& der : credential.chain) {
    w.PutVector(3, der);
    w.U16(0);
  }
  w.Close(list);
  return hs::HandshakeMessage(hs::message::kCertificate, body);
}

Result<Bytes> CertificateVerifyMessage(const EVP_MD* md, const Credential& credential,
                                       uint16_t scheme, std::span<const uint8_t> transcript) {
  const Bytes content =
      hs::CertificateVerifyContent("TLS 1.3, server CertificateVerify", hs::Hash(md, transcript));
  auto signature = hs::Sign(credential.key.get(), scheme, content);
  if (!signature) return signature.error();
  Bytes body;
  hs::WireWriter w(body);
  w.U16(scheme);
  w.PutVector(2, *signature);
  return hs::HandshakeMessage(hs::message::kCertificateVerify, body);
}

Bytes FinishedMessage(const EVP_MD* md, std::span<const uint8_t> base_secret,
                      std::span<const uint8_t> transcript) {
  const size_t hash_len = static_cast<size_t>(EVP_MD_get_size(md));
  const Bytes key = hs::ExpandLabel(md, base_secret, "finished", {}, hash_len);
  return hs::HandshakeMessage(hs::message::kFinished, hs::Hmac(md, key, hs::Hash(md, transcript)));
}

}  // namespace tarsel::component::tls::server
