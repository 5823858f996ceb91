#include <gtest/gtest.h>

#include "adapter/convert/quic_links.h"
#include "adapter/convert/test_entries_for_test.h"
#include "common/convert/base64.h"
#include "common/convert/user_agent.h"

namespace tarsel::adapter::convert {
namespace {

using namespace testing;

TEST(LinkSchemes, ShadowsocksR) {
  const auto b64 = [](std::string_view s) {
    return common::convert::EncodeBase64(common::convert::kRawURLEncoding, s);
  };
  const std::string body =
      "1.2.3.4:8443:auth_aes128_md5:aes-256-cfb:tls1.2_ticket_auth:" + b64("pass") +
      "/?remarks=" + b64("SSR Node") + "&obfsparam=" + b64("cdn.test") + "&protoparam=";
  ExpectFields({
      {"ssr://" + b64(body),
       {{"name", "SSR Node"},
        {"type", "ssr"},
        {"server", "1.2.3.4"},
        {"port", "8443"},
        {"protocol", "auth_aes128_md5"},
        {"cipher", "aes-256-cfb"},
        {"obfs", "tls1.2_ticket_auth"},
        {"password", "pass"},
        {"udp", "true"},
        {"obfs-param", "cdn.test"},
        {"protocol-param", "<absent>"}}},
  });
  // Five fields, or no "/?", and the line is dropped.
  for (const std::string& bad :
       std::vector<std::string>{"1.2.3.4:8443:p:c:o/?remarks=", "1.2.3.4:8443:p:c:o:" + b64("x")}) {
    EXPECT_FALSE(ConvertsV2Ray("ssr://" + b64(bad)).ok()) << bad;
  }
}

TEST(LinkSchemes, TrojanAnyTLSAndTuic) {
  ExpectFields({
      {"trojan://pw@t.test:443?allowInsecure=1&sni=s.test&alpn=h2,http/1.1#T",
       {{"name", "T"},
        {"type", "trojan"},
        {"password", "pw"},
        {"skip-cert-verify", "true"},
        {"sni", "s.test"},
        {"alpn", "[h2,http/1.1]"},
        {"client-fingerprint", "chrome"},
        {"network", "<absent>"},
        {"fingerprint", "<absent>"}}},
      {"trojan://pw@t.test:443?type=WS&path=%2Fws&fp=firefox&pcs=ab&allowInsecure=yes",
       {{"network", "ws"},
        {"ws-opts/path", "/ws"},
        {"client-fingerprint", "firefox"},
        {"fingerprint", "ab"},
        {"skip-cert-verify", "false"}}},
      {"trojan://pw@t.test:443?type=grpc&serviceName=svc",
       {{"network", "grpc"}, {"grpc-opts/grpc-service-name", "svc"}}},
      {"anytls://user:pass@a.test:8443?sni=x&hpkp=pin&insecure=1",
       {{"name", "a.test:8443"},
        {"username", "user"},
        {"password", "pass"},
        {"sni", "x"},
        {"fingerprint", "pin"},
        {"skip-cert-verify", "true"},
        {"udp", "true"}}},
      {"anytls://only@a.test:8443?insecure=true#A",
       {{"name", "A"}, {"password", "only"}, {"skip-cert-verify", "false"}}},
      {"tuic://uuid-1:pw@q.test:443?congestion_control=bbr&alpn=h3&sni=s&disable_sni=1&"
       "udp_relay_mode=quic#Q",
       {{"uuid", "uuid-1"},
        {"password", "pw"},
        {"token", "<absent>"},
        {"congestion-controller", "bbr"},
        {"alpn", "[h3]"},
        {"sni", "s"},
        {"disable-sni", "true"},
        {"udp-relay-mode", "quic"}}},
      {"tuic://tok@q.test:443?disable_sni=true",
       {{"token", "tok"}, {"uuid", "<absent>"}, {"disable-sni", "<absent>"}}},
  });
  // The WebSocket headers carry a browser's user agent from the list.
  const Value entry = Convert("trojan://pw@t.test:443?type=ws")[0];
  const std::string agent = Get(entry, "ws-opts/headers/User-Agent");
  const auto agents = common::convert::UserAgents();
  EXPECT_NE(std::find(agents.begin(), agents.end(), agent), agents.end()) << agent;
}

TEST(LinkSchemes, Hysteria) {
  ExpectFields({
      {"hysteria://h.test:443?peer=p&obfs=o&auth=a&protocol=udp&upmbps=10&down=50&"
       "insecure=1&alpn=hy#H",
       {{"type", "hysteria"},
        {"sni", "p"},
        {"obfs", "o"},
        {"auth_str", "a"},
        {"protocol", "udp"},
        {"up", "10"},
        {"down", "50"},
        {"skip-cert-verify", "true"},
        {"alpn", "[hy]"}}},
      // Keys without a condition are there even when empty.
      {"hysteria://h.test:443",
       {{"sni", ""}, {"obfs", ""}, {"auth_str", ""}, {"up", ""}, {"alpn", "<absent>"}}},
  });
}

TEST(LinkSchemes, Hysteria2) {
  ExpectFields({
      {"hysteria2://pa%40ss@h.test:443,1000-2000/?sni=s&insecure=1&obfs=salamander&"
       "obfs-password=op&pinSHA256=pin&up=10&down=20#H2",
       {{"type", "hysteria2"},
        {"port", "443"},
        {"ports", "443,1000-2000"},
        {"password", "pa%40ss"},
        {"sni", "s"},
        {"skip-cert-verify", "true"},
        {"obfs", "salamander"},
        {"obfs-password", "op"},
        {"fingerprint", "pin"},
        {"up", "10"},
        {"down", "20"},
        {"realm-opts", "<absent>"}}},
      {"hy2://h.test", {{"port", "443"}, {"ports", "<absent>"}, {"password", "<absent>"}}},
      {"hy2://u:p@[::1]:8443", {{"server", "::1"}, {"port", "8443"}, {"password", "u:p"}}},
      {"hy2+realm://tok%2Fen@realm.test:9443/my%20realm?auth=secret&stun=s1:3478&stun=s2",
       {{"realm-opts/enable", "true"},
        {"realm-opts/server-url", "https://realm.test:9443"},
        {"realm-opts/token", "tok/en"},
        {"realm-opts/realm-id", "my realm"},
        {"realm-opts/stun-servers", "[s1:3478,s2]"},
        {"password", "secret"}}},
      {"hysteria2+realm://realm.test",
       {{"realm-opts", "{enable=true,server-url=https://realm.test}"}, {"password", "<absent>"}}},
  });
  // With the host in brackets the port list is left in place, and the link fails to parse.
  EXPECT_FALSE(ConvertsV2Ray("hy2://[::1]:443,1000-2000").ok());
}

TEST(LinkSchemes, Hysteria2PortList) {
  struct Case {
    std::string link, want_link, want_ports;
  };
  for (const Case& tc : std::vector<Case>{
           {"hy2://a@h:443,1000-2000/?x=1#n", "hy2://a@h:443/?x=1#n", "443,1000-2000"},
           {"hy2://h:1000-2000", "hy2://h:1000", "1000-2000"},
           {"hy2://u@v@h:5,6?q", "hy2://u@v@h:5?q", "5,6"},
           {"hy2://h:443", "hy2://h:443", ""},
           {"hy2://h:,443", "hy2://h:,443", ""},
           {"hy2://[::1]:1,2", "hy2://[::1]:1,2", ""},
           {"no scheme", "no scheme", ""},
       }) {
    const auto [link, ports] = splitHysteria2Ports(tc.link);
    EXPECT_EQ(link, tc.want_link) << tc.link;
    EXPECT_EQ(ports, tc.want_ports) << tc.link;
  }
}

TEST(LinkSchemes, MieruGivesOneEntryPerPort) {
  std::vector<Value> entries = Convert(
      "mierus://u:p@m.test?port=6666&port=7000-7100&protocol=TCP&protocol=UDP&"
      "multiplexing=MULTIPLEXING_HIGH&profile=prof\n"
      "mierus://u:p@m.test?port=x&port=1&protocol=TCP&protocol=UDP#bad\n"
      "mierus://u:p@m.test?port=1&protocol=TCP&protocol=UDP#mismatch\n");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(Get(entries[0], "name"), "prof:6666/TCP");
  EXPECT_EQ(Get(entries[0], "port"), "6666");
  EXPECT_EQ(entries[0].Find("port")->kind(), Value::Kind::Int);
  EXPECT_EQ(Get(entries[0], "port-range"), "<absent>");
  EXPECT_EQ(Get(entries[0], "transport"), "TCP");
  EXPECT_EQ(Get(entries[0], "multiplexing"), "MULTIPLEXING_HIGH");
  EXPECT_EQ(Get(entries[0], "handshake-mode"), "<absent>");
  EXPECT_EQ(Get(entries[1], "name"), "prof:7000-7100/UDP");
  EXPECT_EQ(Get(entries[1], "port-range"), "7000-7100");
  EXPECT_EQ(Get(entries[1], "port"), "<absent>");
  // A port that is no number drops only its own pair.
  EXPECT_EQ(Get(entries[2], "name"), "bad:1/UDP");
}

TEST(LinkSchemes, UnknownSchemesAndBrokenLinesAreSkipped) {
  const std::vector<Value> entries = Convert(
      "wireguard://k@h:1#w\n"
      "just text\n"
      "trojan://pw@h:1#ok\n"
      "TROJAN://pw@h:2#upper\n"
      "tuic://a@h:1#%zz\n");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(Get(entries[1], "name"), "upper");
}

}  // namespace
}  // namespace tarsel::adapter::convert
