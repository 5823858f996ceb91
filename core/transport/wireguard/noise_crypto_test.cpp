#include "transport/wireguard/noise_crypto.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

namespace tarsel::transport::wireguard {
namespace {

std::vector<uint8_t> Unhex(std::string_view h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

Key KeyOf(std::string_view h) {
  Key k{};
  auto b = Unhex(h);
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

Bytes Text(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(NoiseCrypto, Blake2sMatchesRfc7693) {
  struct Case {
    std::string input, digest;
  } cases[] = {
      {"", "69217a3079908094e11121d042354a7c1f55b6482ca1a51e1b250dfd1ed0eef9"},
      {"abc", "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Hash({Text(c.input)}), KeyOf(c.digest)) << c.input;
  // Parts hash as their concatenation.
  EXPECT_EQ(Hash({Text("a"), Text("bc")}), KeyOf(cases[1].digest));
}

// HMAC as RFC 2104 writes it, over BLAKE2s with its 64-byte block: the library call must agree.
TEST(NoiseCrypto, HmacIsRfc2104OverBlake2s) {
  const Key key = Hash({Text("key")});
  uint8_t inner_pad[64], outer_pad[64];
  for (size_t i = 0; i < 64; ++i) {
    const uint8_t k = i < 32 ? key[i] : 0;
    inner_pad[i] = k ^ 0x36;
    outer_pad[i] = k ^ 0x5c;
  }
  const Key inner = Hash({inner_pad, Text("message")});
  EXPECT_EQ(Hmac(key, {Text("mess"), Text("age")}), Hash({outer_pad, inner}));
}

TEST(NoiseCrypto, KdfChainsHmacOutputs) {
  const Key chaining = Hash({Text("c")});
  const auto three = Kdf3(chaining, Text("input"));
  const Key prk = Hmac(chaining, {Text("input")});
  const uint8_t one = 1, two = 2;
  EXPECT_EQ(three[0], Hmac(prk, {Bytes(&one, 1)}));
  EXPECT_EQ(three[1], Hmac(prk, {three[0], Bytes(&two, 1)}));
  EXPECT_EQ(Kdf1(chaining, Text("input")), three[0]);
  EXPECT_EQ(Kdf2(chaining, Text("input"))[1], three[1]);
}

TEST(NoiseCrypto, X25519MatchesRfc7748AndRefusesZeroResult) {
  const Key alice = KeyOf("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Key bob = KeyOf("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(PublicKey(alice),
            KeyOf("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  EXPECT_EQ(PublicKey(bob),
            KeyOf("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  const Key shared = KeyOf("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(SharedSecret(alice, PublicKey(bob)), shared);
  EXPECT_EQ(SharedSecret(bob, PublicKey(alice)), shared);
  // Low-order points give an all-zero result: refused.
  for (const char* low : {"0000000000000000000000000000000000000000000000000000000000000000",
                          "0100000000000000000000000000000000000000000000000000000000000000"})
    EXPECT_FALSE(SharedSecret(alice, KeyOf(low))) << low;
  const Key fresh = NewPrivateKey();
  EXPECT_EQ(fresh[0] & 7, 0);
  EXPECT_EQ(fresh[31] & 0xc0, 0x40);
}

// libsodium is an independent implementation of the same AEAD: both must give the same bytes
// for the WireGuard nonce layout (4 zero bytes, then the counter little-endian).
TEST(NoiseCrypto, AeadAgreesWithLibsodiumAndDetectsTampering) {
  const Key key = Hash({Text("aead key")});
  const std::vector<uint8_t> plain = Unhex("45000054a6f20000400198c4c0000201c6336401");
  for (uint64_t counter : {uint64_t{0}, uint64_t{1}, uint64_t{1} << 32, (uint64_t{1} << 60) + 7}) {
    for (Bytes ad : {Bytes{}, Text("hash")}) {
      std::vector<uint8_t> ours(plain.size() + kAeadTag), theirs(plain.size() + kAeadTag);
      AeadSeal(key, counter, plain, ad, ours.data());
      uint8_t nonce[12] = {};
      for (int i = 0; i < 8; ++i)
        nonce[4 + i] = static_cast<uint8_t>(counter >> (8 * i));
      unsigned long long n = 0;
      crypto_aead_chacha20poly1305_ietf_encrypt(theirs.data(), &n, plain.data(), plain.size(),
                                                ad.data(), ad.size(), nullptr, nonce, key.data());
      EXPECT_EQ(ours, theirs) << counter;
      std::vector<uint8_t> back(plain.size());
      ASSERT_TRUE(AeadOpen(key, counter, ours, ad, back.data()));
      EXPECT_EQ(back, plain);
      EXPECT_FALSE(AeadOpen(key, counter + 1, ours, ad, back.data()));
      ours[3] ^= 1;
      EXPECT_FALSE(AeadOpen(key, counter, ours, ad, back.data()));
    }
  }
  // An empty message seals to its tag alone and opens again.
  uint8_t tag[kAeadTag];
  AeadSeal(key, 9, {}, Text("h"), tag);
  EXPECT_TRUE(AeadOpen(key, 9, tag, Text("h"), tag));
  EXPECT_FALSE(AeadOpen(key, 9, Bytes(tag, 15), Text("h"), tag));
}

TEST(NoiseCrypto, XAeadRoundTripsAndBindsTheAdditionalData) {
  const Key key = Hash({Text("cookie key")});
  std::array<uint8_t, 24> nonce{};
  nonce[23] = 5;
  const Mac cookie = KeyedMac(Text("0123456789abcdef"), Text("192.0.2.1:1"));
  std::array<uint8_t, 32> sealed;
  XAeadSeal(key, nonce, cookie, Text("mac1"), sealed.data());
  Mac back;
  EXPECT_TRUE(XAeadOpen(key, nonce, sealed, Text("mac1"), back.data()));
  EXPECT_EQ(back, cookie);
  EXPECT_FALSE(XAeadOpen(key, nonce, sealed, Text("mac2"), back.data()));
}

TEST(NoiseCrypto, KeyedMacDependsOnKeyAndInput) {
  const Mac a = KeyedMac(Text("key-one-32-bytes-long-..........").first(32), Text("m"));
  EXPECT_NE(a, KeyedMac(Text("key-two-32-bytes-long-..........").first(32), Text("m")));
  EXPECT_NE(a, KeyedMac(Text("key-one-32-bytes-long-..........").first(32), Text("n")));
  EXPECT_EQ(a, KeyedMac(Text("key-one-32-bytes-long-..........").first(32), Text("m")));
}

}  // namespace
}  // namespace tarsel::transport::wireguard
