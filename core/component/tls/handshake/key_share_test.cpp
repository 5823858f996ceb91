// Key shares as a server sees them: for each group the server's own key agreement (or, for
// X25519MLKEM768, encapsulation to the ML-KEM half) gives the secret the client computes, and
// malformed server shares are refused.
#include "component/tls/handshake/key_share.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "common/crypto/mlkem768.h"
#include "component/tls/handshake/codes.h"

namespace tarsel::component::tls::handshake {
namespace {

// The server's half of an X25519 exchange with the client's public key.
std::pair<Bytes, Bytes> ServerX25519(std::span<const uint8_t> client_public) {
  EVP_PKEY* server = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  Bytes server_public(32);
  size_t n = 32;
  EVP_PKEY_get_raw_public_key(server, server_public.data(), &n);
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, client_public.data(), 32);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(server, nullptr);
  Bytes secret(32);
  n = 32;
  EVP_PKEY_derive_init(ctx);
  EVP_PKEY_derive_set_peer(ctx, peer);
  EVP_PKEY_derive(ctx, secret.data(), &n);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(server);
  return {server_public, secret};
}

TEST(KeyShare, HybridPutsMlKemFirstAndX25519Second) {
  auto share = NewKeyShare(group::kX25519MLKEM768);
  ASSERT_TRUE(share.ok());
  const Bytes& pub = (*share)->Public();
  ASSERT_EQ(pub.size(), 1184u + 32u);
  auto kem = common::crypto::MlKem768Encapsulate(std::span<const uint8_t>(pub).first(1184));
  ASSERT_TRUE(kem.ok());
  auto ecdh = ServerX25519(std::span<const uint8_t>(pub).subspan(1184));
  Bytes server_share = kem->ciphertext;
  server_share.insert(server_share.end(), ecdh.first.begin(), ecdh.first.end());
  auto secret = (*share)->Agree(server_share);
  ASSERT_TRUE(secret.ok()) << secret.error().text();
  Bytes expected = kem->shared_secret;
  expected.insert(expected.end(), ecdh.second.begin(), ecdh.second.end());
  EXPECT_EQ(*secret, expected);

  server_share.pop_back();
  EXPECT_EQ((*share)->Agree(server_share).error().text(), "tls: invalid server key share");
}

TEST(KeyShare, MalformedServerSharesAreRefused) {
  auto x = NewKeyShare(group::kX25519);
  auto p = NewKeyShare(group::kP256);
  ASSERT_TRUE(x.ok() && p.ok());
  EXPECT_FALSE((*x)->Agree(Bytes(31, 1)).ok());
  // The all-zero point gives an all-zero secret, which is refused.
  EXPECT_FALSE((*x)->Agree(Bytes(32, 0)).ok());
  EXPECT_FALSE((*p)->Agree(Bytes(65, 0)).ok());
  Bytes off_curve(65, 1);
  off_curve[0] = 4;
  EXPECT_FALSE((*p)->Agree(off_curve).ok());
  // Agreement with the other side's real share works.
  auto other = NewKeyShare(group::kP256);
  auto a = (*p)->Agree((*other)->Public());
  auto b = (*other)->Agree((*p)->Public());
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);
}

}  // namespace
}  // namespace tarsel::component::tls::handshake
