// Every kind of proxy that dials a server takes part in the "dialer-proxy" chain check: two
// proxies of one kind that name each other are refused, whichever kind it is. A kind that
// dropped its link from what it reports would let such a pair through and loop at the first
// dial.
#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "config/parse_fixture_for_test.h"

namespace tarsel::config {
namespace {

class DialerProxyCycleTest : public testing::ParseFixture {};

// A proxy of each kind by its entry's keys after name and dialer-proxy.
struct Kind {
  const char* type;
  const char* keys;
};
const Kind kKinds[] = {
    {"http", "server: 127.0.0.1, port: 8080"},
    {"socks5", "server: 127.0.0.1, port: 1080"},
    {"ss", "server: 127.0.0.1, port: 8388, cipher: aes-128-gcm, password: pw"},
    {"ssr",
     "server: 127.0.0.1, port: 8389, cipher: aes-128-cfb, password: pw, obfs: plain, "
     "protocol: origin"},
    {"snell", "server: 127.0.0.1, port: 8390, psk: pw"},
    {"vmess",
     "server: 127.0.0.1, port: 8391, uuid: 9d0e7c1a-2b7e-4f1e-9a51-0c3f4d2e8b17, alterId: 0, "
     "cipher: auto"},
    {"vless", "server: 127.0.0.1, port: 8392, uuid: 9d0e7c1a-2b7e-4f1e-9a51-0c3f4d2e8b17"},
    {"trojan", "server: 127.0.0.1, port: 8393, password: pw"},
    {"anytls", "server: 127.0.0.1, port: 8394, password: pw"},
    {"hysteria", "server: 127.0.0.1, port: 8395, auth-str: pw, up: 10, down: 10"},
    {"hysteria2", "server: 127.0.0.1, port: 8396, password: pw"},
    {"tuic",
     "server: 127.0.0.1, port: 8397, uuid: 9d0e7c1a-2b7e-4f1e-9a51-0c3f4d2e8b17, password: pw"},
    {"ssh", "server: 127.0.0.1, port: 22, username: u, password: pw"},
    {"wireguard",
     "server: 127.0.0.1, port: 51820, ip: 10.0.0.2, "
     "private-key: eCtXsJZ27+4PbhDkHnB923tkUn2Gj59wZw5wFA75MnU=, "
     "public-key: Cr8hWlKvtDt7nrvf2qN1TKaKbDstmsCR1IJXqOrRfH4="},
    {"gost-relay", "server: 127.0.0.1, port: 8398"},
};

TEST_F(DialerProxyCycleTest, TwoProxiesOfAnyKindThatDialThroughEachOtherAreRefused) {
  for (const Kind& k : kKinds) {
    auto entry = [&](const char* name, const char* through) {
      return std::string("  - {name: ") + name + ", type: " + k.type +
             ", dialer-proxy: " + through + ", " + k.keys + "}\n";
    };
    auto cycle = ParseYAML("proxies:\n" + entry("A", "B") + entry("B", "A"));
    ASSERT_FALSE(cycle) << k.type;
    EXPECT_EQ(cycle.error().text(), "proxy [A] has circular dialer-proxy dependency") << k.type;

    // The same pair without the loop is a valid chain.
    auto chain = ParseYAML("proxies:\n" + entry("A", "B") + "  - {name: B, type: " + k.type + ", " +
                           k.keys + "}\n");
    ASSERT_TRUE(chain) << k.type << ": " << chain.error().text();
    EXPECT_EQ((*chain)->Proxies.at("A")->ProxyInfo().DialerProxy, "B") << k.type;
  }
}

// A direct entry dials by itself: the key, which a provider may set on every entry it gives,
// links it to nothing.
TEST_F(DialerProxyCycleTest, ADirectEntryIsNoLinkOfAChain) {
  auto cfg = ParseYAML(
      "proxies:\n  - {name: out, type: direct, dialer-proxy: nowhere}\n"
      "  - {name: dns-out, type: dns, dialer-proxy: nowhere}\n");
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ((*cfg)->Proxies.at("out")->ProxyInfo().DialerProxy, "");
  EXPECT_EQ((*cfg)->Proxies.at("dns-out")->ProxyInfo().DialerProxy, "");
}

}  // namespace
}  // namespace tarsel::config
