#include "adapter/convert/converter.h"

#include <gtest/gtest.h>

#include "adapter/convert/test_entries_for_test.h"
#include "common/convert/base64.h"

namespace tarsel::adapter::convert {
namespace {

using namespace testing;

TEST(ConvertsV2Ray, ShadowsocksForms) {
  const std::string body = common::convert::EncodeBase64(common::convert::kRawStdEncoding,
                                                         "aes-256-gcm:pa:ss@10.0.0.1:8388");
  const std::string sip002_user = common::convert::EncodeBase64(common::convert::kRawURLEncoding,
                                                                "chacha20-ietf-poly1305:secret");
  ExpectFields({
      {"ss://aes-128-gcm:pw@example.com:8388#Plain%20One",
       {{"name", "Plain One"},
        {"type", "ss"},
        {"server", "example.com"},
        {"port", "8388"},
        {"cipher", "aes-128-gcm"},
        {"password", "pw"},
        {"udp", "true"},
        {"udp-over-tcp", "<absent>"},
        {"plugin", "<absent>"}}},
      // Whole body Base64, the name outside it.
      {"ss://" + body + "#HK",
       {{"name", "HK"},
        {"server", "10.0.0.1"},
        {"port", "8388"},
        {"cipher", "aes-256-gcm"},
        {"password", "pa:ss"}}},
      // SIP002: user information Base64 (URL-safe, unpadded).
      {"ss://" + sip002_user + "@[::1]:443/?uot=1#v6",
       {{"server", "::1"},
        {"port", "443"},
        {"cipher", "chacha20-ietf-poly1305"},
        {"password", "secret"},
        {"udp-over-tcp", "true"}}},
      {"ss://aes-128-gcm:pw@h:1?udp-over-tcp=true", {{"udp-over-tcp", "true"}, {"name", ""}}},
      {"ss://aes-128-gcm:pw@h:1?udp-over-tcp=1", {{"udp-over-tcp", "<absent>"}}},
  });
}

TEST(ConvertsV2Ray, ShadowsocksPlugins) {
  const std::vector<Value> entries = Convert(
      "ss://aes-128-gcm:pw@h:1?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dcdn.test#a\n"
      "ss://aes-128-gcm:pw@h:1?plugin=v2ray-plugin%3Bmode%3Dwebsocket%3Btls%3Bpath%3D%2Fws#b\n"
      "ss://aes-128-gcm:pw@h:1?plugin=v2ray-plugin#c\n");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(Get(entries[0], "plugin"), "obfs");
  const Value* obfs = entries[0].Find("plugin-opts");
  ASSERT_TRUE(obfs);
  EXPECT_EQ(Get(*obfs, "mode"), "http");
  EXPECT_EQ(Get(*obfs, "host"), "cdn.test");

  EXPECT_EQ(Get(entries[1], "plugin"), "v2ray-plugin");
  const Value* v2 = entries[1].Find("plugin-opts");
  ASSERT_TRUE(v2);
  EXPECT_EQ(Get(*v2, "mode"), "websocket");
  EXPECT_EQ(Get(*v2, "path"), "/ws");
  EXPECT_EQ(Get(*v2, "host"), "");
  EXPECT_EQ(Get(*v2, "tls"), "true");
  // Without ";" there are no options to read.
  EXPECT_EQ(Get(entries[2], "plugin"), "<absent>");
}

TEST(ConvertsV2Ray, HTTPAndSocksLinksKeepCertificateChecks) {
  const std::string b64_user =
      common::convert::EncodeBase64(common::convert::kStdEncoding, "user:pass");
  ExpectFields({
      {"socks://" + b64_user + "@127.0.0.1:1080#S",
       {{"name", "S"},
        {"type", "socks5"},
        {"username", "user"},
        {"password", "pass"},
        {"skip-cert-verify", "false"},
        {"tls", "<absent>"}}},
      {"socks5h://a:b@h:1",
       {{"name", "h:1"}, {"type", "socks5"}, {"username", "a"}, {"password", "b"}}},
      {"http://h:8080", {{"type", "http"}, {"username", ""}, {"password", ""}}},
      {"https://u%40x:p@h:443#T",
       {{"type", "http"},
        {"tls", "true"},
        {"skip-cert-verify", "false"},
        {"username", "u@x"},
        {"password", "p"}}},
      // A ":" inside the password stays inside it.
      {"socks5://a:b%3Ac@h:1", {{"username", "a"}, {"password", "b:c"}}},
      {"socks5://a:b:c@h:1", {{"username", "a"}, {"password", "b:c"}}},
      {"socks://" + common::convert::EncodeBase64(common::convert::kStdEncoding, "u:pa:ss") +
           "@h:1",
       {{"username", "u"}, {"password", "pa:ss"}}},
      // Base64 with its "/" and "=" escaped ("?/?:x" encodes to "Py8/Ong=").
      {"socks5://Py8%2FOng%3D@h:1", {{"username", "?/?"}, {"password", "x"}}},
  });
}

TEST(ConvertsV2Ray, LinesWithoutHostOrPortAreSkipped) {
  const std::vector<Value> entries =
      Convert("http://h\nsocks5://:1080\nhttp://[::1\nhttp://ok:1\n");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(Get(entries[0], "server"), "ok");
}

TEST(ConvertsV2Ray, RepeatedNamesGetCounters) {
  std::vector<Value> entries = Convert(
      "ss://aes-128-gcm:p@h:1#HK\r\nss://aes-128-gcm:p@h:2#HK  \n\nss://aes-128-gcm:p@h:3#HK\n"
      "http://h:4#HK-01\n");
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(Get(entries[0], "name"), "HK");
  EXPECT_EQ(Get(entries[1], "name"), "HK-01");
  EXPECT_EQ(Get(entries[2], "name"), "HK-02");
  // Generated names are not recorded, so a link really named HK-01 keeps its name.
  EXPECT_EQ(Get(entries[3], "name"), "HK-01");
}

TEST(ConvertsV2Ray, WrappedBase64ContentDecodesAsOneText) {
  std::string links;
  for (int i = 0; i < 5; ++i)
    links += "ss://aes-128-gcm:password@server.test:" + std::to_string(8000 + i) + "#n\n";
  const std::string encoded = common::convert::EncodeBase64(common::convert::kStdEncoding, links);
  std::string wrapped;
  for (size_t i = 0; i < encoded.size(); i += 76)
    wrapped += encoded.substr(i, 76) + "\r\n";
  const std::vector<Value> entries = Convert(wrapped);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(Get(entries[4], "port"), "8004");
  EXPECT_EQ(Get(entries[4], "name"), "n-04");
}

// Base64 content is decoded a few KiB at a time; lines that straddle those pieces, or span
// several (a link longer than a piece), come out as the plain text gives them.
TEST(ConvertsV2Ray, Base64DecodedPieceByPieceGivesThePlainTextsEntries) {
  std::string links;
  for (int i = 0; i < 400; ++i) {
    const std::string n = std::to_string(i);
    links += "ss://aes-128-gcm:pw" + n + "@s" + n + ".test:8388#" + std::string(i % 37, 'x') + n +
             "\r\n";
    if (i % 100 == 0) links += "trojan://pw@t.test:443?sni=" + std::string(9000, 's') + "#long\n\n";
  }
  links += "socks5://u:p@last.test:1080#end";  // no line feed at the end
  const std::vector<Value> plain = Convert(links);
  ASSERT_EQ(plain.size(), 405u);
  EXPECT_EQ(Get(plain.back(), "server"), "last.test");
  for (const common::convert::Base64Encoding encoding :
       {common::convert::kStdEncoding, common::convert::kRawStdEncoding}) {
    EXPECT_EQ(Convert(common::convert::EncodeBase64(encoding, links)), plain) << encoding.padded;
  }
}

// ConvertsV2RayEach hands out each entry as its line is converted and stops at the first
// error of the receiver: later lines are not converted.
TEST(ConvertsV2Ray, EachStopsAtTheReceiversError) {
  std::vector<std::string> names;
  const Error err = ConvertsV2RayEach(
      "ss://aes-128-gcm:p@h:1#a\nss://aes-128-gcm:p@h:2#b\nss://aes-128-gcm:p@h:3#c\n",
      [&](Value& entry) {
        names.push_back(Get(entry, "name"));
        return names.size() == 2 ? Error::New("stop here") : Error{};
      });
  EXPECT_EQ(err.text(), "stop here");
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

TEST(ConvertsV2Ray, ContentWithoutConvertibleLinesFails) {
  for (std::string_view content :
       {"", "proxies: []\n", "ftp://h:21\nnot a link\n", "ss://%zz@h:1\n", "ss://@@@\n"}) {
    Result<std::vector<Value>> entries = ConvertsV2Ray(content);
    ASSERT_FALSE(entries.ok()) << content;
    EXPECT_EQ(entries.error().text(), "convert v2ray subscribe error: format invalid");
  }
}

}  // namespace
}  // namespace tarsel::adapter::convert
