// The hybrid identity against files sealed here the way the age format describes: HPKE base
// mode with X-Wing, the file key under ChaCha20-Poly1305. No Debian package writes such files
// yet, so this proves the two sides agree and that every secret part takes part.
#include "component/age/hybrid_identity.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>

#include "common/convert/base64.h"
#include "common/crypto/aead.h"
#include "common/crypto/mlkem768.h"
#include "component/age/age.h"
#include "component/age/armor.h"
#include "component/age/bech32.h"

namespace tarsel::component::age {
namespace {

using common::convert::EncodeBase64;
using common::convert::kRawStdEncoding;
using common::convert::kStdEncoding;

Bytes Random(size_t n) {
  Bytes out(n);
  RAND_bytes(out.data(), static_cast<int>(n));
  return out;
}

std::string IdentityText(const Bytes& seed) {
  std::string text = EncodeBech32("AGE-SECRET-KEY-PQ-", seed);
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  });
  return text;
}

std::string B64(std::span<const uint8_t> b) {
  return EncodeBase64(kRawStdEncoding,
                      std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// One recipient stanza for the hybrid key of `seed`, sealing `file_key`.
std::string HybridStanza(const Bytes& seed, const Bytes& file_key) {
  const XWingKeys keys = ExpandXWingSeed(seed);
  auto mlkem = common::crypto::MlKem768Encapsulate(keys.mlkem_encapsulation_key);
  EXPECT_TRUE(mlkem.ok());
  const Bytes ephemeral = Random(32);
  const Bytes share = X25519Public(ephemeral);
  const Bytes x25519_secret = *X25519(ephemeral, keys.x25519_public);
  const Bytes shared = XWingCombine(mlkem->shared_secret, x25519_secret, share, keys.x25519_public);
  const HpkeContext hpke = HpkeKeySchedule(shared, kHybridInfo);
  auto aead = common::crypto::NewChacha20Poly1305(hpke.key);
  Bytes body(file_key.size() + 16);
  (*aead)->Seal(body.data(), hpke.base_nonce, file_key);
  Bytes enc = mlkem->ciphertext;
  enc.insert(enc.end(), share.begin(), share.end());
  // Bodies wrap at 64 columns; a 32-byte body is one short line.
  return "-> " + std::string(kHybridStanzaType) + " " + B64(enc) + "\n" + B64(body) + "\n";
}

// A whole armoured file: header with the stanzas and MAC, one payload chunk.
std::string SealFile(const std::string& stanzas, const Bytes& file_key, std::string_view plain) {
  std::string header = "age-encryption.org/v1\n" + stanzas + "---";
  const Bytes mac = HMACSHA256(HKDF(file_key, {}, "header", 32), AsBytes(header));
  header += " " + B64(mac) + "\n";
  const Bytes nonce = Random(16);
  const Bytes key = HKDF(file_key, nonce, "payload", 32);
  auto aead = common::crypto::NewChacha20Poly1305(key);
  std::array<uint8_t, 12> chunk_nonce{};
  chunk_nonce[11] = 1;  // the first chunk is the last
  Bytes sealed(plain.size() + 16);
  (*aead)->Seal(sealed.data(), chunk_nonce, AsBytes(plain));
  std::string file =
      header + std::string(nonce.begin(), nonce.end()) + std::string(sealed.begin(), sealed.end());
  const std::string b64 = EncodeBase64(kStdEncoding, file);
  std::string out = std::string(kArmorHeader) + "\n";
  for (size_t i = 0; i < b64.size(); i += 64)
    out += b64.substr(i, 64) + "\n";
  return out + std::string(kArmorFooter) + "\n";
}

TEST(HybridIdentity, OpensFilesSealedToIt) {
  const Bytes seed = Random(32), other_seed = Random(32), file_key = Random(16);
  const std::string plain = "proxies: []\n";
  // Another recipient's stanza first: it does not open and the next one is tried.
  const std::string armored =
      SealFile(HybridStanza(other_seed, file_key) + HybridStanza(seed, file_key), file_key, plain);

  Result<std::string> got = DecryptBytes(armored, {IdentityText(seed)});
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, plain);

  Result<std::string> wrong = DecryptBytes(armored, {IdentityText(Random(32))});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().text(), "no identity matched any of the recipients");
}

TEST(HybridIdentity, EverySecretPartMatters) {
  const Bytes seed = Random(32);
  const XWingKeys keys = ExpandXWingSeed(seed);
  EXPECT_EQ(keys.mlkem_encapsulation_key.size(), common::crypto::kMlKem768EncapsulationKeySize);
  // The same seed gives the same keys; another seed other ones.
  EXPECT_EQ(ExpandXWingSeed(seed).mlkem_decapsulation_key, keys.mlkem_decapsulation_key);
  EXPECT_EQ(ExpandXWingSeed(seed).x25519_secret, keys.x25519_secret);
  EXPECT_NE(ExpandXWingSeed(Random(32)).x25519_secret, keys.x25519_secret);
  const Bytes a = Random(32), b = Random(32), c = Random(32), d = Random(32);
  const Bytes base = XWingCombine(a, b, c, d);
  EXPECT_NE(XWingCombine(Random(32), b, c, d), base);
  EXPECT_NE(XWingCombine(a, Random(32), c, d), base);
  EXPECT_NE(XWingCombine(a, b, Random(32), d), base);
  EXPECT_NE(XWingCombine(a, b, c, Random(32)), base);
  EXPECT_NE(HpkeKeySchedule(base, kHybridInfo).key, HpkeKeySchedule(base, "other").key);
}

TEST(HybridIdentity, MalformedStanzasAreErrors) {
  const Bytes seed = Random(32), file_key = Random(16);
  const std::string good = HybridStanza(seed, file_key);
  std::string short_enc = good;
  short_enc.erase(40, 4);
  for (const std::string& stanza :
       {"-> mlkem768x25519\n" + B64(Random(32)) + "\n",
        "-> mlkem768x25519 a b\n" + B64(Random(32)) + "\n", short_enc}) {
    Result<std::string> got = DecryptBytes(SealFile(stanza, file_key, "x"), {IdentityText(seed)});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), "invalid mlkem768x25519 recipient block");
  }
}

}  // namespace
}  // namespace tarsel::component::age
