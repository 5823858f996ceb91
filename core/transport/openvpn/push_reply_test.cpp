// The PUSH_REPLY parser: options, their argument checks and error texts.
#include <gtest/gtest.h>

#include "transport/openvpn/push_reply.h"

namespace tarsel::transport::openvpn {
namespace {

std::vector<std::string> Strings(const std::vector<IPPrefix>& v) {
  std::vector<std::string> out;
  for (const IPPrefix& p : v)
    out.push_back(p.String());
  return out;
}

TEST(OpenVPNPushReply, TypicalServerReply) {
  const std::string text = std::string(
                               "PUSH_REPLY,route-gateway 10.8.0.1,topology subnet,ping 10,"
                               "ping-restart 120,ifconfig 10.8.0.2 255.255.255.0,peer-id 0,"
                               "cipher AES-256-GCM") +
                           '\0';
  auto r = parsePushReplyInner(text);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(Strings(r->Prefixes), std::vector<std::string>{"10.8.0.2/24"});
  EXPECT_EQ(r->PeerID, 0u);
  EXPECT_EQ(r->Cipher, "AES-256-GCM");
  EXPECT_TRUE(r->HasPushReply);
  EXPECT_EQ(r->Raw, text.substr(0, text.size() - 1));
  EXPECT_TRUE(r->Routes.empty());
  EXPECT_TRUE(r->DNS.empty());
  EXPECT_TRUE(r->DataCiphers.empty());
  EXPECT_FALSE(r->Redirect || r->BlockIPv6);
  EXPECT_EQ(r->PushContinuation, 0);
  EXPECT_TRUE(r->AuthTokenPass.empty() && r->AuthTokenUser.empty());
}

TEST(OpenVPNPushReply, Options) {
  auto r = parsePushReplyInner(
      "PUSH_REPLY, ifconfig 10.8.0.6 10.8.0.5 ,route 192.168.1.0 255.255.255.0 vpn_gateway,"
      "route 10.0.0.0 255.0.255.0,route 10.0.0.0,route-ipv6 fd00:1::/64,route-ipv6 junk,"
      "ifconfig-ipv6 fd00::2/64 fd00::1,dhcp-option DNS 10.8.0.1,dhcp-option DNS6 fd00::1,"
      "dhcp-option dns 10.8.0.9,dhcp-option DNS fd00::53,data-ciphers AES-256-GCM:AES-128-GCM,"
      "ncp-ciphers CHACHA20-POLY1305,redirect-gateway def1,block-ipv6,auth-token tok,"
      "auth-token-user dXNlcg==,peer-id 16777215,push-continuation 2,unknown-key 1,,");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(Strings(r->Prefixes), (std::vector<std::string>{"10.8.0.6/32", "fd00::2/64"}));
  EXPECT_EQ(Strings(r->Routes), (std::vector<std::string>{"192.168.1.0/24", "fd00:1::/64"}));
  ASSERT_EQ(r->DNS.size(), 2u);
  EXPECT_EQ(r->DNS[0].to_string(), "10.8.0.1");
  EXPECT_EQ(r->DNS[1].to_string(), "fd00::53");
  EXPECT_EQ(r->DataCiphers,
            (std::vector<std::string>{"AES-256-GCM", "AES-128-GCM", "CHACHA20-POLY1305"}));
  EXPECT_TRUE(r->Redirect);
  EXPECT_TRUE(r->BlockIPv6);
  EXPECT_EQ(r->AuthTokenPass, "tok");
  EXPECT_EQ(r->AuthTokenUser, "user");
  EXPECT_EQ(r->PeerID, 0xFFFFFFu);
  EXPECT_EQ(r->PushContinuation, 2);
}

TEST(OpenVPNPushReply, FailingReplies) {
  struct Row {
    const char* text;
    const char* error_start;
  };
  const Row rows[] = {
      {"PUSH_REQUEST", "unexpected openvpn push message \"PUSH_REQUEST\""},
      {"PUSH_REPLY,ifconfig 10.8.0.x 255.255.255.0", "parse pushed ipv4 address \"10.8.0.x\": "},
      {"PUSH_REPLY,ifconfig 10.8.0.2 mask", "parse pushed ipv4 mask \"mask\": "},
      {"PUSH_REPLY,ifconfig fd00::1 255.255.255.0",
       "openvpn ifconfig requires ipv4 address and mask"},
      {"PUSH_REPLY,ifconfig-ipv6 fd00::1", "parse pushed ipv6 address \"fd00::1\": "},
      {"PUSH_REPLY,peer-id 16777216", "parse pushed peer-id \"16777216\": "},
      {"PUSH_REPLY,peer-id x", "parse pushed peer-id \"x\": "},
      {"PUSH_REPLY,auth-token-user !!!", "decode auth-token-user: "},
      {"PUSH_REPLY,push-continuation 3", "invalid push-continuation \"3\""},
      {"PUSH_REPLY,push-continuation", "invalid push-continuation"},
      {"PUSH_REPLY,push-continuation 1 2", "invalid push-continuation"},
  };
  for (const Row& r : rows) {
    auto got = parsePushReplyInner(r.text);
    ASSERT_FALSE(got) << r.text;
    EXPECT_EQ(got.error().text().rfind(r.error_start, 0), 0u) << got.error().text();
  }
}

TEST(OpenVPNPushReply, AuthTokenUserWithAndWithoutPadding) {
  for (const char* v : {"dXNlcg==", "dXNlcg", " dXNlcg== "})
    EXPECT_EQ(decodeAuthTokenUser(v).value_or("?"), "user") << v;
  EXPECT_FALSE(decodeAuthTokenUser("dXNlc=g"));
}

TEST(OpenVPNPushReply, MaskSizesAndRoutes) {
  namespace ip = boost::asio::ip;
  EXPECT_EQ(ipv4MaskSize(ip::make_address_v4("0.0.0.0")), 0);
  EXPECT_EQ(ipv4MaskSize(ip::make_address_v4("255.255.255.255")), 32);
  EXPECT_EQ(ipv4MaskSize(ip::make_address_v4("255.255.254.0")), 23);
  EXPECT_FALSE(ipv4MaskSize(ip::make_address_v4("255.0.255.0")));
  EXPECT_EQ(parseIPv4Route("10.0.0.0", "255.0.255.0").error().text(),
            "invalid route mask \"255.0.255.0\"");
  EXPECT_EQ(parseIPv4Route("fd00::", "255.0.0.0").error().text(),
            "openvpn route requires ipv4 address and mask");
  EXPECT_EQ(parseIPv4Route("x", "255.0.0.0").error().text().rfind("parse route network \"x\": ", 0),
            0u);
  EXPECT_EQ(parseIPv4Route("10.1.2.3", "255.0.0.0")->String(), "10.1.2.3/8");
}

TEST(OpenVPNPushReply, Splitting) {
  EXPECT_EQ(splitPushOptions(std::string("PUSH_REPLY, a b ,,c\0\0", 21)),
            (std::vector<std::string>{"a b", "c"}));
  EXPECT_EQ(splitPushOptions("x,PUSH_REPLY"), (std::vector<std::string>{"x", "PUSH_REPLY"}));
}

}  // namespace
}  // namespace tarsel::transport::openvpn
