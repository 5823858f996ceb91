// The sealed randoms against vectors printed by an OpenSSL program written apart from this
// code (tests/support/jls_seal_reference), and what the checks refuse.
#include "transport/jls/seal.h"

#include <gtest/gtest.h>

namespace tarsel::transport::jls {
namespace {

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The reference program's hello: `size` bytes i * 7 + 3 under a header of `type` and length.
Bytes ReferenceHello(uint8_t type, size_t size) {
  Bytes m(size);
  for (size_t i = 0; i < size; ++i)
    m[i] = static_cast<uint8_t>(i * 7 + 3);
  m[0] = type;
  m[1] = static_cast<uint8_t>((size - 4) >> 16);
  m[2] = static_cast<uint8_t>((size - 4) >> 8);
  m[3] = static_cast<uint8_t>(size - 4);
  return m;
}

Error NoFreshSeed(std::span<uint8_t>) {
  return Error::New("no fresh seed expected");
}

struct Vector {
  const char* user;
  const char* password;
  uint8_t type;
  size_t size;
  uint8_t seed_start;
  const char* sealed;
};

const Vector kVectors[] = {
    {"alice", "correct horse", 1, 64, 0x00,
     "d2e8c5d7702038ac1b47f55179c5e7acaa66c288a7362a3241bf3191e604b5e1"},
    {"bob", "p", 2, 38, 0xf0, "4058d2159967328184621e8b0497a45320a172fcdc233dbf6b6cb6286f3759a7"},
    {"\xc3\xa9ve", "\xe5\xaf\x86\xe7\xa0\x81", 1, 300, 0x80,
     "f4c04e15f6ecd60f7fa47def47550e602c377e3f306e15d7738023cfa773331b"},
};

TEST(JlsSeal, MatchesTheReferenceAndOpensOnlyForItsUserAndMessage) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.user);
    const Bytes hello = ReferenceHello(v.type, v.size);
    auto auth = v.type == 1 ? ClientHelloAuthData(hello) : ServerHelloAuthData(hello);
    ASSERT_TRUE(auth) << auth.error().text();
    Bytes seed(kSeedSize);
    for (size_t i = 0; i < seed.size(); ++i)
      seed[i] = static_cast<uint8_t>(v.seed_start + i);
    auto sealed = BuildFakeRandom(v.user, v.password, seed, NoFreshSeed, *auth);
    ASSERT_TRUE(sealed) << sealed.error().text();
    EXPECT_EQ(*sealed, FromHex(v.sealed));

    EXPECT_TRUE(CheckFakeRandom(v.user, v.password, *sealed, *auth));
    EXPECT_FALSE(CheckFakeRandom(v.user, std::string(v.password) + "x", *sealed, *auth));
    EXPECT_FALSE(CheckFakeRandom(std::string(v.user) + "x", v.password, *sealed, *auth));
    Bytes other_message = *auth;
    other_message.back() ^= 1;
    EXPECT_FALSE(CheckFakeRandom(v.user, v.password, *sealed, other_message));
    Bytes flipped = *sealed;
    flipped[kSeedSize] ^= 0x80;  // the tag
    EXPECT_FALSE(CheckFakeRandom(v.user, v.password, flipped, *auth));
    EXPECT_FALSE(CheckFakeRandom(v.user, v.password, std::span(*sealed).first(31), *auth));
  }
}

TEST(JlsSeal, SealHelloRandomWritesWhatTheCheckOpens) {
  Bytes hello = ReferenceHello(2, 90);
  const Bytes before = hello;
  ASSERT_FALSE(SealHelloRandom("carol", "pw", hello, true));
  EXPECT_NE(hello, before);
  // Only the random changed.
  auto auth = ServerHelloAuthData(hello);
  ASSERT_TRUE(auth);
  EXPECT_EQ(*auth, *ServerHelloAuthData(before));
  EXPECT_TRUE(CheckFakeRandom("carol", "pw", std::span(hello).subspan(6, 32), *auth));
  EXPECT_FALSE(HasForbiddenRandomSuffix(std::span(hello).subspan(6, 32)));
}

TEST(JlsSeal, AuthDataTakesOnlyWholeHellosOfTheirType) {
  struct Case {
    const char* name;
    Bytes message;
    bool client_ok;
    bool server_ok;
  } cases[] = {
      {"client hello", ReferenceHello(1, 38), true, false},
      {"server hello", ReferenceHello(2, 120), false, true},
      {"37 bytes", ReferenceHello(1, 37), false, false},
      {"other type", ReferenceHello(4, 60), false, false},
      {"length one short",
       [] {
         Bytes m = ReferenceHello(1, 60);
         m[3] -= 1;
         return m;
       }(),
       false, false},
      {"length one long",
       [] {
         Bytes m = ReferenceHello(2, 60);
         m[3] += 1;
         return m;
       }(),
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = ClientHelloAuthData(c.message);
    auto server = ServerHelloAuthData(c.message);
    EXPECT_EQ(static_cast<bool>(client), c.client_ok);
    EXPECT_EQ(static_cast<bool>(server), c.server_ok);
    const auto& ok = client ? client : server;
    if (ok) {
      Bytes expected = c.message;
      std::fill_n(expected.begin() + 6, 32, 0);
      EXPECT_EQ(*ok, expected);
    }
  }
}

TEST(JlsSeal, ForbiddenSuffixesAndSeedSize) {
  struct Case {
    Bytes tail;
    bool forbidden;
  } cases[] = {
      {{'D', 'O', 'W', 'N', 'G', 'R', 'D', 0x01}, true},
      {{'D', 'O', 'W', 'N', 'G', 'R', 'D', 0x00}, true},
      {{0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C}, true},
      {{'D', 'O', 'W', 'N', 'G', 'R', 'D', 0x02}, false},
      {{0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9D}, false},
  };
  for (const Case& c : cases) {
    Bytes random(24, 0x55);
    random.insert(random.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(HasForbiddenRandomSuffix(random), c.forbidden) << random.back();
  }
  const Bytes auth = *ClientHelloAuthData(ReferenceHello(1, 64));
  auto short_seed = BuildFakeRandom("u", "p", Bytes(15), NoFreshSeed, auth);
  ASSERT_FALSE(short_seed);
  EXPECT_EQ(short_seed.error().text(), "jls: random seed must be 16 bytes");
}

}  // namespace
}  // namespace tarsel::transport::jls
