/*
 * Maps TLS signature scheme ids to OpenSSL key types, digests and padding, and uses that mapping
 * to verify, sign and choose a scheme. Verifying and signing take the same path: look the id up in
 * the table, check that the key fits, set up a digest context, then make a one-shot OpenSSL call.
 * Choosing a scheme uses only the lookup and the fit check. The table is constant and each digest
 * context is freed in the call that made it, so no state is kept between calls.
 */
#include "component/tls/handshake/signature.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include <cstring>

#include "component/tls/handshake/codes.h"

namespace tarsel::component::tls::handshake {

namespace {

enum class Kind { kRsaPkcs1, kRsaPss, kEcdsa, kEd25519, kEd448 };

struct Scheme {
  uint16_t id;
  Kind kind;
  const EVP_MD* (*md)();  // null for the EdDSA schemes
  // Null for RSA and EdDSA schemes, and for ECDSA with SHA-1, which names no curve.
  const char* curve;      // the curve an ECDSA scheme is bound to in TLS 1.3
};

const Scheme kSchemes[] = {
    {scheme::kRsaPkcs1Sha1, Kind::kRsaPkcs1, EVP_sha1, nullptr},
    {scheme::kEcdsaSha1, Kind::kEcdsa, EVP_sha1, nullptr},
    {scheme::kRsaPkcs1Sha256, Kind::kRsaPkcs1, EVP_sha256, nullptr},
    {scheme::kRsaPkcs1Sha384, Kind::kRsaPkcs1, EVP_sha384, nullptr},
    {scheme::kRsaPkcs1Sha512, Kind::kRsaPkcs1, EVP_sha512, nullptr},
    {scheme::kEcdsaP256Sha256, Kind::kEcdsa, EVP_sha256, "prime256v1"},
    {scheme::kEcdsaP384Sha384, Kind::kEcdsa, EVP_sha384, "secp384r1"},
    {scheme::kEcdsaP521Sha512, Kind::kEcdsa, EVP_sha512, "secp521r1"},
    {scheme::kRsaPssRsaeSha256, Kind::kRsaPss, EVP_sha256, nullptr},
    {scheme::kRsaPssRsaeSha384, Kind::kRsaPss, EVP_sha384, nullptr},
    {scheme::kRsaPssRsaeSha512, Kind::kRsaPss, EVP_sha512, nullptr},
    {scheme::kRsaPssPssSha256, Kind::kRsaPss, EVP_sha256, nullptr},
    {scheme::kRsaPssPssSha384, Kind::kRsaPss, EVP_sha384, nullptr},
    {scheme::kRsaPssPssSha512, Kind::kRsaPss, EVP_sha512, nullptr},
    {scheme::kEd25519, Kind::kEd25519, nullptr, nullptr},
    {scheme::kEd448, Kind::kEd448, nullptr, nullptr},
};

const Scheme* Find(uint16_t id) {
  for (const auto& s : kSchemes)
    if (s.id == id) return &s;
  return nullptr;
}

// A plain RSA key fits both RSA paddings, but a key of type RSA-PSS fits only PSS. An EC key must
// also be on the scheme's curve unless tls12 is set: a secp384r1 key is refused for
// kEcdsaP256Sha256 in TLS 1.3 and accepted in TLS 1.2.
bool Fits(EVP_PKEY* key, const Scheme& s, bool tls12) {
  switch (s.kind) {
    case Kind::kRsaPkcs1:
    case Kind::kRsaPss:
      return EVP_PKEY_is_a(key, "RSA") ||
             (s.kind == Kind::kRsaPss && EVP_PKEY_is_a(key, "RSA-PSS"));
    case Kind::kEcdsa: {
      if (!EVP_PKEY_is_a(key, "EC")) return false;
      if (s.curve == nullptr || tls12) return true;
      // Zeroed so that a failed group lookup leaves an empty name, which equals none of the curves
      // in the table.
      char name[64] = {};
      size_t n = 0;
      EVP_PKEY_get_utf8_string_param(key, "group", name, sizeof(name), &n);
      return std::strcmp(name, s.curve) == 0;
    }
    case Kind::kEd25519:
      return EVP_PKEY_is_a(key, "ED25519");
    case Kind::kEd448:
      return EVP_PKEY_is_a(key, "ED448");
  }
  return false;
}

// Sets up ctx for signing or verifying with the scheme; returns the digest context.
EVP_MD_CTX* Start(EVP_PKEY* key, const Scheme& s, bool signing) {
  // The caller owns the returned context and must free it; null means the setup failed. pkey_ctx
  // belongs to md_ctx and must not be freed by itself.
  EVP_MD_CTX* md_ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pkey_ctx = nullptr;
  const EVP_MD* md = s.md ? s.md() : nullptr;
  const int ok = signing ? EVP_DigestSignInit(md_ctx, &pkey_ctx, md, nullptr, key)
                         : EVP_DigestVerifyInit(md_ctx, &pkey_ctx, md, nullptr, key);
  if (ok != 1) {
    EVP_MD_CTX_free(md_ctx);
    return nullptr;
  }
  // The padding can only be set after the init call, which is what fills pkey_ctx. The salt is as
  // long as the digest, 32 bytes for SHA-256, as TLS requires.
  if (s.kind == Kind::kRsaPss) {
    if (EVP_PKEY_CTX_set_rsa_padding(pkey_ctx, RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pkey_ctx, RSA_PSS_SALTLEN_DIGEST) != 1) {
      EVP_MD_CTX_free(md_ctx);
      return nullptr;
    }
  }
  return md_ctx;
}

}  // namespace

Bytes CertificateVerifyContent(std::string_view context, std::span<const uint8_t> transcript_hash) {
  // With the 33-character server context of TLS 1.3 and a 32-byte hash the result is 64 + 33 + 1 +
  // 32 = 130 bytes.
  Bytes out(64, 0x20);
  out.insert(out.end(), context.begin(), context.end());
  out.push_back(0);
  out.insert(out.end(), transcript_hash.begin(), transcript_hash.end());
  return out;
}

Error VerifySignature(EVP_PKEY* key, uint16_t id, std::span<const uint8_t> data,
                      std::span<const uint8_t> signature, bool tls12) {
  const Scheme* s = Find(id);
  // The null checks must come before Fits, which uses both the key and the scheme.
  if (s == nullptr || key == nullptr || !Fits(key, *s, tls12))
    return Error::New("tls: signature algorithm does not fit the certificate");
  EVP_MD_CTX* ctx = Start(key, *s, false);
  // The one-shot call is needed because Ed25519 and Ed448 do not support hashing in updates. Only
  // a result of 1 means valid; 0 and negative values both count as failure.
  const bool ok = ctx != nullptr && EVP_DigestVerify(ctx, signature.data(), signature.size(),
                                                     data.data(), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  // A failed check leaves entries in the thread's OpenSSL error queue, where a later SSL_get_error
  // could take them for its own.
  ERR_clear_error();
  if (!ok) return Error::New("tls: invalid signature by the server certificate");
  return {};
}

Result<Bytes> Sign(EVP_PKEY* key, uint16_t id, std::span<const uint8_t> data) {
  const Scheme* s = Find(id);
  // Passing true leaves out the curve check, so a caller in TLS 1.3 has to take the id from
  // PickScheme to keep that rule.
  if (s == nullptr || !Fits(key, *s, true))
    return Error::New("tls: cannot sign with the client key");
  EVP_MD_CTX* ctx = Start(key, *s, true);
  Bytes out;
  size_t n = 0;
  // With no output buffer the call only reports the largest possible size. The second call writes
  // the signature and sets n to its real length, which for ECDSA can be shorter, hence the second
  // resize.
  bool ok = ctx != nullptr && EVP_DigestSign(ctx, nullptr, &n, data.data(), data.size()) == 1;
  if (ok) {
    out.resize(n);
    ok = EVP_DigestSign(ctx, out.data(), &n, data.data(), data.size()) == 1;
    out.resize(n);
  }
  EVP_MD_CTX_free(ctx);
  ERR_clear_error();
  if (!ok) return Error::New("tls: cannot sign with the client key");
  return out;
}

std::optional<uint16_t> PickScheme(EVP_PKEY* key, const std::vector<uint16_t>& accepted,
                                   bool tls12) {
  // The order of `accepted` decides, not the order of the table. Unknown ids are passed over, and
  // the test of s->md lets the EdDSA schemes through, which have no digest to compare.
  for (uint16_t id : accepted) {
    const Scheme* s = Find(id);
    if (s == nullptr || (s->md && s->md() == EVP_sha1())) continue;
    if (!tls12 && (s->kind == Kind::kRsaPkcs1 || (s->kind == Kind::kEcdsa && s->curve == nullptr)))
      continue;
    if (Fits(key, *s, tls12)) return id;
  }
  return std::nullopt;
}

}  // namespace tarsel::component::tls::handshake
