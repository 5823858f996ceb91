// The entries of the "listeners" section by kind: what decodes and what is refused, which
// values take part in the comparison of a re-applied entry, what a "tun" entry makes of the TUN
// settings, and the Shadowsocks and Snell servers the manager starts for their entries.
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "common/structure/value.h"
#include "component/dialer/options.h"
#include "context/cancel/context.h"
#include "listener/inbound/base.h"
#include "listener/inbound/tun.h"
#include "listener/listener.h"
#include "listener/manager_fixture_for_test.h"
#include "listener/parse.h"
#include "listener/sockets/fake_tunnel_for_test.h"
#include "support/echo_server.h"
#include "support/ports.h"
#include "transport/shadowsocks/crypto/read_full.h"
#include "transport/shadowsocks/method/method.h"
#include "tunnel/fakes_for_test.h"

namespace tarsel::listener {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;
using nerovik::testing::FreePort;

Result<std::shared_ptr<constant::InboundListener>> ParseEntryYAML(const std::string& yaml) {
  auto v = common::structure::FromYAML(yaml);
  EXPECT_TRUE(v) << v.error().text();
  return ParseListener(*v);
}

TEST(ListenerEntry, DecodesOrIsRefusedWithItsError) {
  struct Case {
    std::string yaml;
    std::string want;    // empty: decodes
    bool whole = false;  // the error is `want` to the letter, not only containing it
  };
  const std::string vmess = "{name: t, type: vmess, port: 1, users: [{uuid: u, alterId: 1}]";
  const std::string tun = "{name: in1, type: tun, ";
  const Case cases[] = {
      // A transport this build does not carry is refused by name instead of served over TCP.
      {vmess + "}", ""},
      {vmess + ", ws-path: /x, grpc-service-name: g}", ""},
      {vmess + ", mkcp-config: {enable: false}, mekya-config: {enable: false}}", ""},
      {vmess + ", mkcp-config: {enable: true, mtu: 1350, tti: 20, header: dtls, seed: s}}", ""},
      {vmess + ", mekya-config: {enable: true, url: 'https://example.com/m', max-write-size: 65536,"
               " kcp: {seed: s, header: none}}}",
       ""},
      // mekya brings its own KCP settings and HTTP transport.
      {vmess + ", mkcp-config: {enable: true}, mekya-config: {enable: true}}",
       "mkcp-config is unavailable in mekya", true},
      {vmess + ", ws-path: /x, mekya-config: {enable: true}}",
       "ws and grpc are unavailable in mekya", true},
      {vmess + ", grpc-service-name: g, mekya-config: {enable: true}}",
       "ws and grpc are unavailable in mekya", true},
      {"{name: s, type: shadowsocks, port: 1}", "'' has unset fields: cipher, password", true},
      {tun + "stack: lwip}", "invalid tun stack"},
      {tun + "inet4-address: [198.19.0.1]}", "no '/'"},
      {tun + "inet4-address: [198.19.0.1/33]}", "bad bits after slash"},
      {tun + "route-address: ['2001:db8::/129']}", "bad bits after slash"},
      {tun + "route-address: [example.test/24]}", "bad address"},
      {tun + "loopback-address: [10.7.0]}", "unable to parse IP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto parsed = ParseEntryYAML(c.yaml);
    if (c.want.empty()) {
      EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().text());
    } else if (c.whole) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().text(), c.want);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_NE(parsed.error().text().find(c.want), std::string::npos) << parsed.error().text();
    }
  }
}

// A re-applied entry keeps the running listener only when every value is the same: each kind's
// entry compares equal to the entries in `same` (its defaults written out) and unequal to each
// in `changed`.
TEST(ListenerEntry, ReappliedEntriesCompareEqualOnlyWhenEveryValueIs) {
  struct Case {
    std::string kind;
    std::string entry;
    std::vector<std::string> same;
    std::vector<std::string> changed;
  };
  // The rendezvous settings of a "hysteria2" entry take part too.
  const std::string realm =
      "{name: h, type: hysteria2, port: 1, users: {a: b}, certificate: c, private-key: k, "
      "realm-opts: {enable: true, "
      "server-url: 'https://realm.example', token: t, realm-id: r, stun-servers: ['s:3478']";
  const std::string ss = "{name: s, type: shadowsocks, port: 1";
  const std::string tun = "{name: in1, type: tun";
  std::vector<std::string> realm_changed;
  for (const char* changed :
       {", token: u", ", realm-id: q", ", stun-servers: ['s:3479']", ", sni: other.example",
        ", skip-cert-verify: true", ", name-cert-verify: n.example", ", fingerprint: chrome",
        ", certificate: c.pem", ", private-key: k.pem", ", alpn: [h2]", ", proxy: DIRECT"})
    realm_changed.push_back(realm + changed + "}}");
  std::vector<std::string> tun_changed;
  for (const char* changed :
       {", stack: mips", ", dns-hijack: []", ", auto-route: true", ", strict-route: true",
        ", inet4-address: [198.19.0.1/30]", ", exclude-dst-port: [443]", ", device: nvt1",
        ", rule: r", ", proxy: p"})
    tun_changed.push_back(tun + changed + "}");
  tun_changed.push_back("{name: in2, type: tun}");  // the name is part of the entry
  const Case cases[] = {
      {"hysteria2", realm + "}}", {realm + "}}"}, realm_changed},
      {"shadowsocks",
       ss + ", cipher: aes-128-gcm, password: p}",
       {ss + ", cipher: aes-128-gcm, password: p, udp: true, listen: 0.0.0.0}"},
       {ss + ", cipher: aes-128-gcm, password: q}", ss + ", cipher: aes-256-gcm, password: p}",
        ss + ", cipher: aes-128-gcm, password: p, udp: false}",
        ss + ", cipher: aes-128-gcm, password: p, rule: r}",
        ss + ", cipher: aes-128-gcm, password: p, mux-option: {padding: true}}",
        ss + ", cipher: aes-128-gcm, password: p, simple-obfs: {enable: true, mode: http}}",
        "{name: s, type: socks, port: 1}"}},
      {"tun",
       tun + "}",
       {tun + ", dns-hijack: ['0.0.0.0:53'], listen: 0.0.0.0}", tun + ", stack: gvisor}"},
       tun_changed},
  };
  const auto config = [](const std::string& yaml) -> std::shared_ptr<constant::InboundConfig> {
    auto parsed = ParseEntryYAML(yaml);
    EXPECT_TRUE(parsed) << yaml << ": " << (parsed ? "" : parsed.error().text());
    if (!parsed) return nullptr;
    return (*parsed)->Config();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto running = config(c.entry);
    ASSERT_NE(running, nullptr);
    for (const std::string& same : c.same) {
      const auto other = config(same);
      ASSERT_NE(other, nullptr);
      EXPECT_TRUE(running->Equal(*other)) << "defaults given explicitly change nothing: " << same;
    }
    for (const std::string& changed : c.changed) {
      const auto other = config(changed);
      ASSERT_NE(other, nullptr);
      EXPECT_FALSE(running->Equal(*other)) << changed;
    }
  }
}

Result<inbound::TunOption> DecodeTunYAML(const std::string& yaml) {
  auto v = common::structure::FromYAML(yaml);
  EXPECT_TRUE(v) << v.error().text();
  inbound::TunOption option;
  if (Error err = inbound::DecodeOption(*v, option)) return err;
  return option;
}

TEST(TunEntry, KeysBecomeTheSettingsOfTheInbound) {
  auto bare = DecodeTunYAML("{name: in1, type: tun}");
  ASSERT_TRUE(bare) << bare.error().text();
  const config::Tun s = bare->Settings();
  EXPECT_TRUE(s.Enable);
  EXPECT_EQ(s.DNSHijack, std::vector<std::string>{"0.0.0.0:53"});
  EXPECT_TRUE(s.Inet4Address.empty()) << "no address derived from the fake-IP range";
  EXPECT_TRUE(s.Inet6Address.empty());
  EXPECT_FALSE(s.AutoRoute);
  EXPECT_FALSE(s.AutoDetectInterface);

  auto full = DecodeTunYAML(
      "{name: in1, type: tun, stack: MIPS, device: nvt1, inet4-address: [198.19.0.1/30], "
      "inet6-address: ['fdfe:dcba:1::1/126'], route-address: [192.0.2.0/24], "
      "route_exclude_address: [192.0.2.7/32], loopback-address: [10.7.0.1], strict-route: true, "
      "include-uid-range: ['1000:2000'], exclude-dst-port: [443], udp-timeout: 60, mtu: 1500}");
  ASSERT_TRUE(full) << full.error().text();
  const config::Tun f = full->Settings();
  EXPECT_EQ(f.Stack, constant::TUNStack::Mips) << "stack names read in any case";
  EXPECT_EQ(f.Device, "nvt1");
  ASSERT_EQ(f.Inet4Address.size(), 1u);
  EXPECT_EQ(f.Inet4Address[0].String(), "198.19.0.1/30");
  ASSERT_EQ(f.Inet6Address.size(), 1u);
  EXPECT_EQ(f.Inet6Address[0].String(), "fdfe:dcba:1::1/126");
  ASSERT_EQ(f.RouteExcludeAddress.size(), 1u) << "\"_\" is read as \"-\"";
  EXPECT_EQ(f.RouteExcludeAddress[0].String(), "192.0.2.7/32");
  ASSERT_EQ(f.LoopbackAddress.size(), 1u);
  EXPECT_EQ(f.LoopbackAddress[0].to_string(), "10.7.0.1");
  EXPECT_TRUE(f.StrictRoute);
  EXPECT_EQ(f.IncludeUIDRange, std::vector<std::string>{"1000:2000"});
  EXPECT_EQ(f.ExcludeDstPort, std::vector<uint16_t>{443});
  EXPECT_EQ(f.UDPTimeout, 60);
  EXPECT_EQ(f.MTU, 1500u);
}

class OtherInterfaceFinder : public component::dialer::InterfaceFinder {
 public:
  std::string FindInterfaceName(const boost::asio::ip::address&) override { return "eth9"; }
};

TEST(TunEntry, ASecondInterfaceDetectorIsRefusedAndTheFirstKeepsTheSlot) {
  boost::asio::io_context io;
  inbound::SetExecutor(io.get_executor());
  auto first = std::make_shared<OtherInterfaceFinder>();
  component::dialer::SetDefaultInterfaceFinder(first);
  auto entry = ParseEntryYAML("{name: in2, type: tun, auto-detect-interface: true}");
  ASSERT_TRUE(entry) << entry.error().text();
  Error err = (*entry)->Listen(nullptr);
  EXPECT_EQ(err.text(), "not allowed two tun listener using auto-detect-interface");
  EXPECT_EQ(component::dialer::DefaultInterfaceFinder(), first);
  EXPECT_EQ((*entry)->Address(), "") << "nothing runs for the refused entry";
  EXPECT_FALSE((*entry)->Close());
  component::dialer::SetDefaultInterfaceFinder(nullptr);
}

class ShadowsocksEntryManagerTest : public testing::EntryManagerTest {};

conn::Task<std::string> SsPing(uint16_t server, uint16_t echo) {
  auto m = transport::shadowsocks::method::Method::New("chacha20-ietf-poly1305", "entry-secret");
  if (!m) co_return m.error().text();
  auto raw = co_await conn::DialTcp({asio::ip::address_v4::loopback(), server});
  if (!raw) co_return raw.error().text();
  (*raw)->SetDeadline(conn::Clock::now() + std::chrono::seconds(10));
  auto c = co_await (*m)->DialConn(*raw, conn::Addr::Tcp(asio::ip::address_v4::loopback(), echo));
  if (!c) co_return c.error().text();
  const std::vector<uint8_t> ping = {'p', 'i', 'n', 'g'};
  co_await (*c)->Write(ping);
  std::vector<uint8_t> got(4);
  auto r = co_await (*c)->Read(got);
  (*c)->Close();
  co_return std::string(got.begin(), got.begin() + r.n);
}

TEST_F(ShadowsocksEntryManagerTest, ServesWithTheEntrysNameAndRefusesAnOpenRelay) {
  nerovik::testing::EchoServer echo;
  const int port = FreePort();
  const std::string entry =
      "{name: ss-in, type: shadowsocks, listen: 127.0.0.1, rule: sub, port: " +
      std::to_string(port) + ", cipher: chacha20-ietf-poly1305, password: entry-secret}";
  InboundListeners wanted;
  wanted["ss-in"] = *ParseEntryYAML(entry);
  manager_.PatchInboundListeners(wanted, tunnel_, true);
  const std::string bound = "127.0.0.1:" + std::to_string(port);
  EXPECT_TRUE(Logged("ShadowSocks[ss-in] proxy listening at: " + bound + "," + bound));
  EXPECT_EQ(manager_.RunningInboundListeners().at("ss-in")->Address(), bound + "," + bound);

  // The same entry again keeps the running server.
  wanted["ss-in"] = *ParseEntryYAML(entry);
  manager_.PatchInboundListeners(wanted, tunnel_, true);
  EXPECT_EQ(logs_.Count("ShadowSocks[ss-in] proxy listening at:"), 1);

  asio::io_context client;
  EXPECT_EQ(conn::RunTask(client, SsPing(static_cast<uint16_t>(port), echo.Port())), "ping");
  ASSERT_EQ(tunnel_->Tcp().size(), 1u);
  const constant::Metadata m = tunnel_->Tcp()[0];
  EXPECT_EQ(m.Type, constant::SHADOWSOCKS);
  EXPECT_EQ(m.InName, "ss-in");
  EXPECT_EQ(m.SpecialRules, "sub");
  EXPECT_EQ(m.DstPort, echo.Port());

  // No encryption on every interface: refused, logged, not kept.
  wanted["open"] =
      *ParseEntryYAML("{name: open, type: shadowsocks, port: " + std::to_string(FreePort()) +
                      ", cipher: none, password: x}");
  manager_.PatchInboundListeners(wanted, tunnel_, true);
  EXPECT_TRUE(
      Logged("Listener open listen err: cipher none does not encrypt: listen on loopback "
             "only, not 0.0.0.0:"));
  EXPECT_EQ(manager_.RunningInboundListeners().count("open"), 0u);
}

TEST_F(ShadowsocksEntryManagerTest, SsConfigStartsKeepsAndClosesTheDefaultServer) {
  nerovik::testing::EchoServer echo;
  const int port = FreePort();
  const std::string bound = "127.0.0.1:" + std::to_string(port);
  const std::string text = "ss://chacha20-ietf-poly1305:entry-secret@" + bound;
  manager_.ReCreateShadowSocks(text, tunnel_);
  EXPECT_TRUE(Logged("ShadowSocks proxy listening at: " + bound));
  EXPECT_EQ(logs_.Count("ShadowSocks proxy listening at: " + bound), 2) << "TCP and UDP";
  EXPECT_NE(manager_.GetPorts().ShadowSocksConfig, "");

  manager_.ReCreateShadowSocks(text, tunnel_);
  EXPECT_EQ(logs_.Count("ShadowSocks proxy listening at: " + bound), 2) << "unchanged: kept";

  asio::io_context client;
  EXPECT_EQ(conn::RunTask(client, SsPing(static_cast<uint16_t>(port), echo.Port())), "ping");
  ASSERT_EQ(tunnel_->Tcp().size(), 1u);
  EXPECT_EQ(tunnel_->Tcp()[0].InName, "DEFAULT-SHADOWSOCKS");

  manager_.ReCreateShadowSocks("ss://" + bound, tunnel_);  // no cipher
  EXPECT_TRUE(Logged("Start ShadowSocks server error: cipher not supported"));
  EXPECT_EQ(manager_.GetPorts().ShadowSocksConfig, "");
  asio::io_context again;
  EXPECT_NE(conn::RunTask(again, SsPing(static_cast<uint16_t>(port), echo.Port())), "ping");
}

class SnellEntryManagerTest : public testing::EntryManagerTest {
 protected:
  void Start(const std::string& name, const std::string& yaml) {
    auto v = common::structure::FromYAML(yaml);
    ASSERT_TRUE(v) << v.error().text();
    auto parsed = ParseListener(*v);
    ASSERT_TRUE(parsed) << parsed.error().text();
    wanted_[name] = *parsed;
    manager_.PatchInboundListeners(wanted_, tunnel_, true);
  }
  InboundListeners wanted_;
};

conn::Task<std::string> SnellEntryEcho(std::shared_ptr<adapter::Proxy> p, uint16_t echo) {
  auto metadata = std::make_shared<constant::Metadata>();
  metadata->NetWork = constant::TCP;
  metadata->Host = "localhost";
  metadata->DstPort = echo;
  auto c = co_await p->DialContext(context::Context::Background(), metadata);
  if (!c) co_return c.error().text();
  (*c)->SetDeadline(conn::Clock::now() + std::chrono::seconds(10));
  const std::vector<uint8_t> ping = {'p', 'i', 'n', 'g'};
  co_await (*c)->Write(ping);
  std::vector<uint8_t> got(4);
  auto r = co_await transport::shadowsocks::crypto::ReadFull(**c, got);
  (*c)->Close();
  if (r.err) co_return r.err.text();
  co_return std::string(got.begin(), got.end());
}

TEST_F(SnellEntryManagerTest, ServesEachVersionBehindSimpleObfs) {
  nerovik::testing::EchoServer echo;
  struct Case {
    std::string server;  // extra keys of the listener entry
    std::string client;  // extra keys of the proxy entry
  };
  const Case cases[] = {
      {"", ", version: 4"},
      {", version: 1", ", version: 1"},
      {", version: 2", ", version: 2"},
      {", version: 3, obfs-opts: {mode: http}", ", version: 3, obfs-opts: {mode: http}"},
      {", version: 5, obfs-opts: {mode: tls}", ", version: 5, obfs-opts: {mode: tls}"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    const std::string name = "snell-" + std::to_string(n++);
    const int port = FreePort();
    Start(name, "{name: " + name + ", type: snell, listen: 127.0.0.1, psk: entry-psk, port: " +
                    std::to_string(port) + c.server + "}");
    ASSERT_TRUE(
        Logged("Snell[" + name + "] proxy listening at: 127.0.0.1:" + std::to_string(port)));
    adapter::outbound::RegisterProxyTypes();
    auto entry = common::structure::FromYAML(
        "{name: out, type: snell, server: 127.0.0.1, psk: entry-psk, port: " +
        std::to_string(port) + c.client + "}");
    ASSERT_TRUE(entry);
    auto proxy = adapter::ParseProxy(*entry);
    ASSERT_TRUE(proxy) << proxy.error().text();
    asio::io_context client;
    EXPECT_EQ(conn::RunTask(client, SnellEntryEcho(*proxy, echo.Port())), "ping");
    const auto tcp = tunnel_->Tcp();
    ASSERT_FALSE(tcp.empty());
    EXPECT_EQ(tcp.back().Type, constant::SNELL);
    EXPECT_EQ(tcp.back().InName, name);
    EXPECT_EQ(tcp.back().Host, "localhost");
  }
}

TEST_F(SnellEntryManagerTest, RefusesSettingsItCannotServe) {
  struct Case {
    std::string keys;
    std::string want;
  };
  const Case cases[] = {
      {", psk: k, version: 6", "snell inbound version 6 is not supported"},
      {", psk: k, version: -1", "snell inbound version -1 is not supported"},
      {", psk: ''", "snell inbound requires psk"},
      {", psk: k, obfs-opts: {mode: websocket}", "snell inbound obfs mode error: websocket"},
      {", psk: k, shadow-tls: {enable: true}, jls-config: {enable: true}",
       "security modes are mutually exclusive: shadow-tls, jls"},
      {", psk: k, res-tls: {enable: true, dest: 'site.test:443', password: p}",
       "res-tls is not supported by this build"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    const std::string name = "bad-" + std::to_string(n++);
    Start(name, "{name: " + name + ", type: snell, listen: 127.0.0.1, port: " +
                    std::to_string(FreePort()) + c.keys + "}");
    EXPECT_TRUE(Logged("Listener " + name + " listen err: " + c.want));
    EXPECT_EQ(manager_.RunningInboundListeners().count(name), 0u);
  }
}

}  // namespace
}  // namespace tarsel::listener
