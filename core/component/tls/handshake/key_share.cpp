#include "component/tls/handshake/key_share.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "common/crypto/mlkem768.h"
#include "component/tls/handshake/codes.h"

namespace tarsel::component::tls::handshake {

namespace {

struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;

const char* CurveName(uint16_t g) {
  switch (g) {
    case group::kP256:
      return "P-256";
    case group::kP384:
      return "P-384";
    case group::kP521:
      return "P-521";
    default:
      return nullptr;
  }
}

Result<Bytes> Derive(EVP_PKEY* own, EVP_PKEY* peer) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr);
  Bytes out;
  size_t n = 0;
  bool ok = ctx != nullptr && EVP_PKEY_derive_init(ctx) == 1 &&
            EVP_PKEY_derive_set_peer(ctx, peer) == 1 && EVP_PKEY_derive(ctx, nullptr, &n) == 1;
  if (ok) {
    out.resize(n);
    ok = EVP_PKEY_derive(ctx, out.data(), &n) == 1;
    out.resize(n);
  }
  EVP_PKEY_CTX_free(ctx);
  ERR_clear_error();
  if (!ok) return Error::New("tls: invalid server key share");
  // An all-zero X25519 result means the server sent a low-order point.
  bool zero = true;
  for (uint8_t b : out)
    zero = zero && b == 0;
  if (zero) return Error::New("tls: invalid server key share");
  return out;
}

class X25519Share final : public KeyShare {
 public:
  explicit X25519Share(PKeyPtr key) : key_(std::move(key)) {
    public_.resize(32);
    size_t n = public_.size();
    EVP_PKEY_get_raw_public_key(key_.get(), public_.data(), &n);
  }
  uint16_t Group() const override { return group::kX25519; }
  const Bytes& Public() const override { return public_; }
  Result<Bytes> Agree(std::span<const uint8_t> peer) const override {
    if (peer.size() != 32) return Error::New("tls: invalid server key share");
    PKeyPtr p(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
    if (!p) return Error::New("tls: invalid server key share");
    return Derive(key_.get(), p.get());
  }

 private:
  PKeyPtr key_;
  Bytes public_;
};

class EcShare final : public KeyShare {
 public:
  EcShare(uint16_t group, PKeyPtr key) : group_(group), key_(std::move(key)) {
    size_t n = 0;
    EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0, &n);
    public_.resize(n);
    EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, public_.data(),
                                    n, &n);
  }
  uint16_t Group() const override { return group_; }
  const Bytes& Public() const override { return public_; }
  Result<Bytes> Agree(std::span<const uint8_t> peer) const override {
    // Only the uncompressed form is allowed in TLS 1.3, and it has the size of ours.
    if (peer.size() != public_.size() || peer.empty() || peer[0] != 4)
      return Error::New("tls: invalid server key share");
    char name[16] = {};
    std::snprintf(name, sizeof(name), "%s", CurveName(group_));
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, name, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                          const_cast<uint8_t*>(peer.data()), peer.size()),
        OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* p = nullptr;
    // Importing checks that the point is on the curve.
    const bool ok = ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1 &&
                    EVP_PKEY_fromdata(ctx, &p, EVP_PKEY_PUBLIC_KEY, params) == 1;
    EVP_PKEY_CTX_free(ctx);
    PKeyPtr peer_key(p);
    if (!ok) {
      ERR_clear_error();
      return Error::New("tls: invalid server key share");
    }
    return Derive(key_.get(), peer_key.get());
  }

 private:
  uint16_t group_;
  PKeyPtr key_;
  Bytes public_;
};

// X25519MLKEM768: ML-KEM-768 first, X25519 second, in the share and in the secret.
class HybridShare final : public KeyShare {
 public:
  HybridShare(common::crypto::MlKem768KeyPair kem, X25519Share ecdh)
      : kem_(std::move(kem)), ecdh_(std::move(ecdh)) {
    public_ = kem_.encapsulation_key;
    public_.insert(public_.end(), ecdh_.Public().begin(), ecdh_.Public().end());
  }
  ~HybridShare() override {
    OPENSSL_cleanse(kem_.decapsulation_key.data(), kem_.decapsulation_key.size());
  }
  uint16_t Group() const override { return group::kX25519MLKEM768; }
  const KeyShare& Classic() const override { return ecdh_; }
  const Bytes& Public() const override { return public_; }
  Result<Bytes> Agree(std::span<const uint8_t> peer) const override {
    if (peer.size() != common::crypto::kMlKem768CiphertextSize + 32)
      return Error::New("tls: invalid server key share");
    auto kem = common::crypto::MlKem768Decapsulate(
        kem_.decapsulation_key, peer.first(common::crypto::kMlKem768CiphertextSize));
    if (!kem) return Error::New("tls: invalid server key share");
    auto ecdh = ecdh_.Agree(peer.subspan(common::crypto::kMlKem768CiphertextSize));
    if (!ecdh) return ecdh.error();
    Bytes secret = std::move(*kem);
    secret.insert(secret.end(), ecdh->begin(), ecdh->end());
    return secret;
  }

 private:
  common::crypto::MlKem768KeyPair kem_;
  X25519Share ecdh_;
  Bytes public_;
};

}  // namespace

bool KeyShareSupported(uint16_t g) {
  return g == group::kX25519 || g == group::kX25519MLKEM768 || CurveName(g) != nullptr;
}

Result<KeySharePtr> NewKeyShare(uint16_t g) {
  if (g == group::kX25519) {
    PKeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    if (!key) return Error::New("tls: cannot make a key share");
    return KeySharePtr(std::make_unique<X25519Share>(std::move(key)));
  }
  if (g == group::kX25519MLKEM768) {
    PKeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    if (!key) return Error::New("tls: cannot make a key share");
    return KeySharePtr(std::make_unique<HybridShare>(common::crypto::MlKem768GenerateKey(),
                                                     X25519Share(std::move(key))));
  }
  if (const char* curve = CurveName(g)) {
    PKeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
    if (!key) return Error::New("tls: cannot make a key share");
    return KeySharePtr(std::make_unique<EcShare>(g, std::move(key)));
  }
  return Error::New("tls: unsupported key share group");
}

}  // namespace tarsel::component::tls::handshake
