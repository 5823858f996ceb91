/*
 * Pins the key derivation to fixed outputs, then checks which cipher class and key a configured
 * name leads to. The lookup tests compute their expected keys with Kdf itself, so they prove the
 * key length and the use of the password, while the Kdf test alone proves the bytes.
 */
#include "transport/shadowsocks/core/cipher.h"

#include <gtest/gtest.h>

#include "transport/shadowsocks/core/kdf.h"

namespace tarsel::transport::shadowsocks::core {
namespace {

std::string Hex(const std::vector<uint8_t>& v) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t b : v) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

TEST(Kdf, ChainsMd5OverThePassword) {
  EXPECT_EQ(Hex(Kdf("password", 16)), "5f933566e6a228758725650790720349");
  // A longer key extends a shorter one: the first 16 bytes equal the 16-byte key above, and the
  // 24-byte key below ends halfway through the second MD5 block.
  EXPECT_EQ(Hex(Kdf("password", 32)),
            "5f7e8132497f4fab8cff2f9f56acddd367fe8664a8be458ebd8ff8c5a7a0fe08");
  EXPECT_EQ(Hex(Kdf("password", 24)), "5f7e8132497f4fab8cff2f9f56acddd367fe8664a8be458e");
  EXPECT_EQ(Hex(Kdf("", 32)), "d41d8cd98f00b204e9800998ecf8427e59adb24ef3cdbe0297f05b395827453f");
  EXPECT_TRUE(Kdf("x", 0).empty());
}

TEST(PickCipher, NamesAliasesAndKeys) {
  struct Case {
    const char* name;
    bool aead;
    size_t key;
  } cases[] = {
      {"aes-256-gcm", true, 32},
      {"AEAD_AES_256_GCM", true, 32},
      {"aes-128-gcm", true, 16},
      {"Aes-192-Gcm", true, 24},
      {"chacha20-ietf-poly1305", true, 32},
      {"xchacha20-ietf-poly1305", true, 32},
      {"AEAD_XCHACHA8_POLY1305", true, 32},
      {"chacha8-ietf-poly1305", true, 32},
      {"aes-128-ccm", true, 16},
      {"aes-128-gcm-siv", true, 16},
      {"AES-256-GCM-SIV", true, 32},
      {"aegis-128l", true, 16},
      {"Aegis-256", true, 32},
      {"Deoxys-II-256-128", true, 32},
      {"ascon128", true, 16},
      {"ASCON128A", true, 16},
      {"lea-128-gcm", true, 16},
      {"LEA-192-GCM", true, 24},
      {"lea-256-gcm", true, 32},
      {"aes-128-cfb", false, 16},
      {"rc4-md5", false, 16},
      {"AES-192-CTR", false, 24},
      {"chacha20", false, 32},
      {"chacha20-ietf", false, 32},
      {"xchacha20", false, 32},
  };
  for (const auto& c : cases) {
    auto picked = PickCipher(c.name, {}, "pw");
    ASSERT_TRUE(picked.ok()) << c.name << ": " << picked.error().text();
    if (c.aead) {
      // Key() exists on the concrete classes and not on Cipher, so the cast both proves which
      // registry answered and gives access to the key.
      auto* a = dynamic_cast<const AeadCipher*>(picked->get());
      ASSERT_NE(a, nullptr) << c.name;
      EXPECT_EQ(a->Key(), Kdf("pw", c.key)) << c.name;
    } else {
      auto* s = dynamic_cast<const StreamCipher*>(picked->get());
      ASSERT_NE(s, nullptr) << c.name;
      EXPECT_EQ(s->Key(), Kdf("pw", c.key)) << c.name;
    }
  }
  // Method::New handles "none" before it reaches PickCipher, so here it is as unknown as the other
  // names.
  for (const char* name : {"none", "", "aez-384", "rabbit128-poly1305", "2022-blake3-aes-128-gcm"})
    EXPECT_TRUE(Is(PickCipher(name, {}, "pw").error(), kCipherNotSupported)) << name;

  // A given key of the wrong size is refused, not cut to fit; the error text itself is compared,
  // so its wording is part of the check.
  const std::vector<uint8_t> key32(32, 1);
  EXPECT_EQ(PickCipher("aes-128-gcm", key32, "").error().text(), "key size error: need 16 bytes");
  EXPECT_EQ(PickCipher("aes-128-cfb", key32, "").error().text(), "key size error: need 16 bytes");
  EXPECT_TRUE(PickCipher("aes-256-gcm", key32, "").ok());
}

TEST(PickCipher, DummyPassesConnectionsThrough) {
  for (const char* name : {"dummy", "Dummy", "DUMMY"}) {
    auto picked = PickCipher(name, {}, "");
    ASSERT_TRUE(picked.ok());
    // Null in and null out shows that no wrapper object is made around the connection.
    EXPECT_EQ((*picked)->StreamConn(nullptr), nullptr);
  }
}

}  // namespace
}  // namespace tarsel::transport::shadowsocks::core
