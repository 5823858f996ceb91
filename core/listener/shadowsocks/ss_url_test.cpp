// The "ss-config" text read into server settings.
#include <gtest/gtest.h>

#include "listener/shadowsocks/ss_url.h"

namespace tarsel::listener::shadowsocks {
namespace {

TEST(SSURL, SplitsAddressCipherAndDecodedPassword) {
  struct Case {
    const char* text;
    const char* address;
    const char* cipher;
    const char* password;
  };
  const Case cases[] = {
      {"ss://aes-128-gcm:p%40ss%3Aword@127.0.0.1:8388", "127.0.0.1:8388", "aes-128-gcm",
       "p@ss:word"},
      {"ss://rc4-md5:a:b@[::1]:8388/?plugin=x#name", "[::1]:8388", "rc4-md5", "a:b"},
      {"ss://dummy@127.0.0.1:1", "127.0.0.1:1", "dummy", ""},
      {"ss://127.0.0.1:8388", "127.0.0.1:8388", "", ""},
      {"other://aes-256-gcm:x@localhost:9", "localhost:9", "aes-256-gcm", "x"},
  };
  for (const auto& c : cases) {
    auto url = ParseSSURL(c.text);
    ASSERT_TRUE(url) << c.text << ": " << url.error().text();
    EXPECT_EQ(url->address, c.address) << c.text;
    EXPECT_EQ(url->cipher, c.cipher) << c.text;
    EXPECT_EQ(url->password, c.password) << c.text;
  }
  for (const char* bad : {"", "aes-128-gcm:p@127.0.0.1:1", "ss://a:%zz@h:1", "ss://a:%4@h:1"})
    EXPECT_FALSE(ParseSSURL(bad)) << bad;
}

TEST(SSURL, SettingsAreOffForEmptyOrUnparsableTextsAndCarryUdp) {
  EXPECT_FALSE(SettingsFromSSConfig("").Enable);
  EXPECT_FALSE(SettingsFromSSConfig("ss://a:%zz@h:1").Enable);
  const auto s = SettingsFromSSConfig("ss://aes-128-gcm:pw@127.0.0.1:8388");
  EXPECT_TRUE(s.Enable);
  EXPECT_TRUE(s.Udp);
  EXPECT_EQ(s.Listen, "127.0.0.1:8388");
  EXPECT_EQ(s.Cipher, "aes-128-gcm");
  EXPECT_EQ(s.Password, "pw");
}

}  // namespace
}  // namespace tarsel::listener::shadowsocks
