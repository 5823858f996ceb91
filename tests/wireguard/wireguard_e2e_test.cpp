// A "wireguard" line in the real core: curl through the mixed port reaches nginx on both of
// the peer's tunnel addresses through wireguard-go and the kernel's WireGuard, with either
// "ip-stack" mode, a name only the DNS server behind the peer knows is resolved through the tunnel,
// dig through a UDP tunnel listener gets that server's answer, and a line whose peer key is wrong
// fails its requests while a DIRECT line beside it keeps working. An AmneziaWG line with junk,
// paddings and header ranges reaches nginx behind a responder of this engine on a TUN device in the
// peer's namespace.
#include <gtest/gtest.h>

#include <random>

#include "adapter/outbound/wireguard_responder_for_test.h"
#include "bridge/test_client.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "support/wireguard_peer.h"
#include "transport/wireguard/noise_crypto.h"

namespace {

namespace wg = tarsel::transport::wireguard;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;
using nerovik::testing::WireGuardPeer;
using tarsel::bridge::testing::CoreClient;
using tarsel::bridge::testing::Json;

std::string Base64(const wg::Key& k) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < k.size(); i += 3) {
    const size_t n = k.size();
    uint32_t v = uint32_t(k[i]) << 16 | (i + 1 < n ? uint32_t(k[i + 1]) << 8 : 0) |
                 (i + 2 < n ? k[i + 2] : 0);
    out += table[v >> 18 & 63];
    out += table[v >> 12 & 63];
    out += i + 1 < n ? table[v >> 6 & 63] : '=';
    out += i + 2 < n ? table[v & 63] : '=';
  }
  return out;
}

// The peer: wireguard-go (false) or the kernel's WireGuard (true).
class WireGuardCorePeer : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Peers, WireGuardCorePeer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "kernel" : "wireguard_go";
                         });

TEST_P(WireGuardCorePeer, CurlThroughTheMixedPortReachesNginx) {
  if (auto why = WireGuardPeer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (GetParam())
    if (auto why = WireGuardPeer::KernelUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const wg::Key ours = wg::NewPrivateKey(), theirs = wg::NewPrivateKey();
  TempDir www("nv-wg-www");
  std::string body(200 * 1024, '\0');
  std::mt19937 rng(7);
  for (auto& c : body)
    c = static_cast<char>('a' + rng() % 26);
  www.Write("file", body);
  WireGuardPeer peer({.private_key = Base64(theirs),
                      .client_public_key = Base64(wg::PublicKey(ours)),
                      .www = www.Path(),
                      .kernel = GetParam()});

  TempDir home("nv-wg-home");
  CoreClient core(NEROVIK_CORE_PATH);
  ASSERT_TRUE(core.Connected()) << "the core did not connect";
  ASSERT_EQ(core.Call("initDrayl", Json{{"home-dir", home.Path()}}.dump()), true);

  for (const char* mode : {"auto", "mips"}) {
    SCOPED_TRACE(mode);
    const uint16_t mixed = nerovik::testing::FreePort();
    const uint16_t dns_tunnel = nerovik::testing::FreePort();
    Json line = {{"name", "wg1"},
                 {"type", "wireguard"},
                 {"server", peer.Address()},
                 {"port", WireGuardPeer::kPort},
                 {"ip", WireGuardPeer::kClientV4},
                 {"ipv6", WireGuardPeer::kClientV6},
                 {"private-key", Base64(ours)},
                 {"public-key", Base64(wg::PublicKey(theirs))},
                 {"udp", true},
                 {"remote-dns-resolve", true},
                 {"dns", Json::array({WireGuardPeer::kTunnelV4})},
                 {"ip-stack", {{"mode", mode}}}};
    Json wrong = line;
    wrong["name"] = "wg-wrong";
    wrong["public-key"] = Base64(wg::PublicKey(wg::NewPrivateKey()));
    const Json config = {{"mixed-port", mixed},
                         {"mode", "rule"},
                         {"proxies", Json::array({line, wrong})},
                         {"tunnels", Json::array({"udp,127.0.0.1:" + std::to_string(dns_tunnel) +
                                                  "," + WireGuardPeer::kTunnelV4 + ":53,wg1"})},
                         {"rule", Json::array({"IP-CIDR,198.51.100.9/32,wg-wrong",
                                               "IP-CIDR,127.0.0.0/8,DIRECT", "MATCH,wg1"})}};
    ASSERT_EQ(core.Call("setupConfig", Json{{"config", config}}.dump()), "");
    ASSERT_EQ(core.Call("startListener"), true);
    ASSERT_TRUE(WaitTcpListening(mixed));
    const std::string proxy = "127.0.0.1:" + std::to_string(mixed);
    for (const std::string& url : {std::string("http://") + WireGuardPeer::kTunnelV4 + "/file",
                                   std::string("http://[") + WireGuardPeer::kTunnelV6 + "]/file"}) {
      for (const std::string& how : {"-x http://" + proxy, "--socks5-hostname " + proxy}) {
        const std::string got = Shell("curl -sS -m 20 " + how + " '" + url + "' 2>&1");
        EXPECT_TRUE(got == body) << url << " " << how << ": " << got.substr(0, 300);
      }
    }
    // The name is known only to the dnsmasq behind the peer: resolved inside the tunnel.
    const std::string by_name = Shell("curl -sS -m 20 --socks5-hostname " + proxy + " http://" +
                                      WireGuardPeer::kWebName + "/file 2>&1");
    EXPECT_TRUE(by_name == body) << by_name.substr(0, 300);
    // A UDP tunnel listener carries dig's query to the dnsmasq behind the peer.
    const std::string answer = Shell("dig +short +time=5 +tries=2 @127.0.0.1 -p " +
                                     std::to_string(dns_tunnel) + " probe.nerovik.test 2>&1");
    EXPECT_EQ(answer, "10.9.8.7\n");
    // The wrong line gets no answer; the request fails without hanging the others.
    const std::string failed = Shell("curl -sS -m 12 -o /dev/null -w '%{http_code}' -x http://" +
                                     proxy + " http://198.51.100.9/file 2>/dev/null");
    EXPECT_NE(failed, "200");
    const std::string again = Shell("curl -sS -m 20 -x http://" + proxy + " http://" +
                                    WireGuardPeer::kTunnelV4 + "/file 2>&1");
    EXPECT_TRUE(again == body) << again.substr(0, 300);
    ASSERT_EQ(core.Call("stopListener"), true);
  }
  const std::string handshakes = peer.Wg("show " + peer.Device() + " latest-handshakes");
  EXPECT_EQ(handshakes.find("\t0\n"), std::string::npos) << handshakes;
}

std::string HexOf(const wg::Key& k) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : k) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(WireGuardCore, CurlThroughAnAmneziaLineReachesNginxBehindOurResponder) {
  if (auto why = WireGuardPeer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  const wg::Key ours = wg::NewPrivateKey(), theirs = wg::NewPrivateKey();
  TempDir www("nv-awg-www");
  std::string body(200 * 1024, '\0');
  std::mt19937 rng(11);
  for (auto& c : body)
    c = static_cast<char>('a' + rng() % 26);
  www.Write("file", body);
  WireGuardPeer peer({.private_key = Base64(theirs),
                      .client_public_key = Base64(wg::PublicKey(ours)),
                      .www = www.Path(),
                      .tun_only = true});
  tarsel::adapter::outbound::testing::WireGuardResponder responder(
      peer, {.private_key_hex = HexOf(theirs),
             .client_public_key_hex = HexOf(wg::PublicKey(ours)),
             .interface_lines = "jc=3\njmin=20\njmax=90\ns1=15\ns2=40\ns3=9\ns4=6\n"
                                "h1=1000-1999\nh2=2000-2999\nh3=3000\nh4=4000-4999\n",
             .zero_reserved = false});

  TempDir home("nv-awg-home");
  CoreClient core(NEROVIK_CORE_PATH);
  ASSERT_TRUE(core.Connected()) << "the core did not connect";
  ASSERT_EQ(core.Call("initDrayl", Json{{"home-dir", home.Path()}}.dump()), true);
  const uint16_t mixed = nerovik::testing::FreePort();
  // Header numbers as a configuration file gives them: a bare number or a range text.
  const Json line = {{"name", "awg1"},
                     {"type", "wireguard"},
                     {"server", peer.Address()},
                     {"port", WireGuardPeer::kPort},
                     {"ip", WireGuardPeer::kClientV4},
                     {"ipv6", WireGuardPeer::kClientV6},
                     {"private-key", Base64(ours)},
                     {"public-key", Base64(wg::PublicKey(theirs))},
                     {"amnezia-wg-option",
                      {{"jc", 3},
                       {"jmin", 20},
                       {"jmax", 90},
                       {"s1", 15},
                       {"s2", 40},
                       {"s3", 9},
                       {"s4", 6},
                       {"h1", "1000-1999"},
                       {"h2", "2000-2999"},
                       {"h3", 3000},
                       {"h4", "4000-4999"},
                       {"i1", "<b 0xc0ffee><r 12><t><c>"},
                       {"itime", 60}}}};
  const Json config = {{"mixed-port", mixed},
                       {"mode", "rule"},
                       {"proxies", Json::array({line})},
                       {"rule", Json::array({"MATCH,awg1"})}};
  ASSERT_EQ(core.Call("setupConfig", Json{{"config", config}}.dump()), "");
  ASSERT_EQ(core.Call("startListener"), true);
  ASSERT_TRUE(WaitTcpListening(mixed));
  const std::string proxy = "127.0.0.1:" + std::to_string(mixed);
  for (const std::string& url : {std::string("http://") + WireGuardPeer::kTunnelV4 + "/file",
                                 std::string("http://[") + WireGuardPeer::kTunnelV6 + "]/file"}) {
    const std::string got = Shell("curl -sS -m 20 -x http://" + proxy + " '" + url + "' 2>&1");
    EXPECT_TRUE(got == body) << url << ": " << got.substr(0, 300);
  }
  ASSERT_EQ(core.Call("stopListener"), true);
  // The signature datagram went before the initiation.
  bool signature = false;
  for (const auto& d : responder.Received())
    signature |= d.size() == 23 && d[0] == 0xc0 && d[1] == 0xff && d[2] == 0xee;
  EXPECT_TRUE(signature);
}

}  // namespace
