// The listener manager's kinds and the typed entries' parser, with a recording tunnel.
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <nlohmann/json.hpp>

#include "adapter/inbound/policy.h"
#include "component/ca/keypair.h"
#include "listener/inbound/base.h"
#include "listener/listener.h"
#include "listener/manager_fixture_for_test.h"
#include "listener/parse.h"
#include "listener/sockets/fake_tunnel_for_test.h"
#include "support/ports.h"
#include "tunnel/fakes_for_test.h"

namespace tarsel::listener {
namespace {

namespace asio = boost::asio;
using nerovik::testing::FreePort;

Result<std::shared_ptr<constant::InboundListener>> ParseYAML(const std::string& yaml) {
  auto v = common::structure::FromYAML(yaml);
  EXPECT_TRUE(v) << v.error().text();
  return ParseListener(*v);
}

bool Connects(int port) {
  asio::io_context ioc;
  asio::ip::tcp::socket s(ioc);
  boost::system::error_code ec;
  s.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<uint16_t>(port)}, ec);
  return !ec;
}

TEST(ListenAddress, BracketsIPv6AndKeepsLoopbackWithoutAllowLan) {
  struct Case {
    std::string bind;
    bool allow_lan;
    std::string want;
  } cases[] = {{"*", false, "127.0.0.1:7890"}, {"0.0.0.0", false, "127.0.0.1:7890"},
               {"*", true, ":7890"},           {"0.0.0.0", true, "0.0.0.0:7890"},
               {"::1", true, "[::1]:7890"},    {"fe80::1%eth0", true, "[fe80::1%eth0]:7890"},
               {"[::1]", true, "[::1]:7890"}};
  for (const auto& c : cases) {
    EXPECT_EQ(GenAddr(c.bind, 7890, c.allow_lan), c.want) << c.bind;
    EXPECT_FALSE(PortIsZero(c.want)) << c.want;
  }
  for (const char* zero : {"127.0.0.1:0", "127.0.0.1:", "no-port", "::1:80"})
    EXPECT_TRUE(PortIsZero(zero)) << zero;
}

TEST(ParseListener, ChecksTypeListenAndPorts) {
  struct Case {
    std::string yaml;
    std::string error;  // empty: parses
    std::string raw_address;
  } cases[] = {
      {"{name: a}", "missing type", ""},
      {"{name: a, type: 5}", "missing type", ""},
      {"{name: a, type: HTTP}", "unsupport proxy type: HTTP", ""},
      {"{type: http}", "has unset fields: name", ""},
      {"{name: a, type: http, listen: localhost}", "ParseAddr(\"localhost\")", ""},
      {"{name: a, type: mixed, port: 1-2-3}", "invalid range: 1-2-3", ""},
      // Proxy kinds stay on this machine unless "listen" says otherwise; others do not.
      {"{name: a, type: socks, port: '7890-7892,7895'}", "",
       "127.0.0.1:7890,127.0.0.1:7891,127.0.0.1:7892,127.0.0.1:7895"},
      {"{name: a, type: http, port: 7892-7890}", "",
       "127.0.0.1:7890,127.0.0.1:7891,127.0.0.1:7892"},
      {"{name: a, type: redir, port: 80}", "", "0.0.0.0:80"},
      {"{name: a, type: mixed, listen: '::1', port: 80}", "", "[::1]:80"},
      {"{name: a, type: mixed, port: '*'}", "", "127.0.0.1:0"},
      {"{name: a, type: tunnel, network: [tcp], target: 'example.com:53', port: 53}", "",
       "0.0.0.0:53"},
      {"{name: a, type: tunnel, port: 53}", "has unset fields", ""},
  };
  for (const auto& c : cases) {
    auto l = ParseYAML(c.yaml);
    if (c.error.empty()) {
      if (!l) ADD_FAILURE() << c.yaml << ": " << l.error().text();
      if (!l) continue;
      EXPECT_EQ((*l)->RawAddress(), c.raw_address) << c.yaml;
    } else {
      ASSERT_FALSE(l) << c.yaml;
      EXPECT_NE(l.error().text().find(c.error), std::string::npos)
          << c.yaml << ": " << l.error().text();
    }
  }
}

TEST(ParseListener, OptionRecordsCompareByEveryValue) {
  auto config = [](const std::string& yaml) { return (*ParseYAML(yaml))->Config(); };
  auto base = config("{name: a, type: socks, port: 1}");
  EXPECT_TRUE(base->Equal(*config("{name: a, type: socks, port: 1, listen: 127.0.0.1}")));
  EXPECT_TRUE(base->Equal(*config("{name: a, type: socks, port: 1, udp: true}")));
  EXPECT_TRUE(base->Equal(*config("{name: a, type: mixed, port: 1}")))
      << "socks and mixed records with the same values";
  EXPECT_FALSE(base->Equal(*config("{name: a, type: socks, port: 1, users: []}")))
      << "an empty users list is a choice of its own";
  EXPECT_FALSE(base->Equal(*config("{name: a, type: socks, port: 2}")));
  EXPECT_FALSE(base->Equal(*config("{name: a, type: socks, port: 1, routing_mark: 3}")));
}

// "tuic" entries fill in their defaults before decoding: writing one out changes nothing.
TEST(ParseListener, TuicEntriesCompareWithTheirFilledDefaults) {
  auto config = [](const std::string& extra) {
    return (*ParseYAML("{name: t, type: tuic, port: 1, certificate: '', private-key: ''" + extra +
                       "}"))
        ->Config();
  };
  auto bare = config("");
  for (const char* same :
       {", max-idle-time: 15000", ", authentication-timeout: 1000", ", congestion-controller: bbr",
        ", alpn: [h3]", ", max-udp-relay-packet-size: 1500"})
    EXPECT_TRUE(bare->Equal(*config(same))) << same;
  for (const char* other : {", max-idle-time: 1", ", congestion-controller: cubic", ", alpn: [x]"})
    EXPECT_FALSE(bare->Equal(*config(other))) << other;
}

// The TLS block and "reality-config" of the proxy kinds: what the entry decodes, and what
// starting it takes or refuses.
TEST(ParseListener, SecurityKeysOfTheProxyKinds) {
  asio::io_context ioc;
  auto work = asio::make_work_guard(ioc);
  std::thread runner([&] { ioc.run(); });
  inbound::SetExecutor(ioc.get_executor());
  auto pair = component::ca::NewRandomTLSKeyPair("p256");
  ASSERT_TRUE(pair);
  const std::string tls = ", certificate: " + nlohmann::json(pair->certificate_pem).dump() +
                          ", private-key: " + nlohmann::json(pair->key_pem).dump();
  const std::string reality =
      ", reality-config: {dest: '127.0.0.1:9', private-key: "
      "SMvZ5HeE9QUqR6c4G9ZBwxAocUb8kvEm5lS_1hT5ZmQ, short-id: [''], server-names: [a.example]}";
  struct Case {
    std::string yaml;
    std::string error;  // of decoding or of Listen; empty: listens
  } cases[] = {
      {"{name: a, type: http" + tls + "}", ""},
      {"{name: a, type: mixed" + reality + "}", ""},
      {"{name: a, type: http" + tls + reality + "}", "certificate is unavailable in reality"},
      {"{name: a, type: socks, client-auth-type: request" + reality + "}",
       "client-auth is unavailable in reality"},
      {"{name: a, type: http, client-auth-type: require-any}", "client-auth requires certificate"},
      {"{name: a, type: http, ech-key: keys" + tls + "}", "ech-key is not supported by this build"},
      {"{name: a, type: http, reality-config: {private-key: k, short-id: [], server-names: []}}",
       "'reality-config' has unset fields: dest"},
      {"{name: a, type: mixed, reality-config: {dest: 'a:1', private-key: 'SMvZ!HeE', short-id: "
       "[], server-names: []}}",
       "decode private key: illegal base64 data at input byte 4"},
  };
  auto tunnel = std::make_shared<testing::FakeTunnel>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml.substr(0, 60));
    auto l = ParseYAML(c.yaml);
    Error err = l ? (*l)->Listen(tunnel) : l.error();
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.text();
      if (l) {
        EXPECT_FALSE((*l)->Address().empty());
      }
    } else {
      EXPECT_NE(err.text().find(c.error), std::string::npos) << err.text();
    }
    if (l) (void)(*l)->Close();
  }
  work.reset();
  runner.join();
}

class ManagerTest : public testing::EntryManagerTest {
 protected:
  void SetUp() override {
    adapter::inbound::SetAllowedIPs({*adapter::inbound::ParsePrefix("0.0.0.0/0")});
    EntryManagerTest::SetUp();
  }
};

TEST_F(ManagerTest, PortKindsStartOnceRestartOnChangeAndStop) {
  const int http = FreePort();
  manager_.ReCreateHTTP(http, tunnel_);
  manager_.ReCreateHTTP(http, tunnel_);
  EXPECT_EQ(logs_.Count("HTTP proxy listening at: 127.0.0.1:" + std::to_string(http)), 1);
  EXPECT_EQ(manager_.GetPorts().Port, http);

  // allow-LAN changes the address text (":P"), so the listener is started again.
  manager_.SetAllowLan(true);
  manager_.ReCreateHTTP(http, tunnel_);
  EXPECT_EQ(logs_.Count("HTTP proxy listening at: "), 2);
  EXPECT_EQ(manager_.GetPorts().Port, http);
  manager_.SetAllowLan(false);

  // A SOCKS pair whose UDP half cannot bind leaves the kind off.
  const int socks = FreePort();
  asio::ip::udp::socket taken(
      ioc_, {asio::ip::make_address_v4("127.0.0.1"), static_cast<uint16_t>(socks)});
  manager_.ReCreateSocks(socks, tunnel_);
  EXPECT_TRUE(Logged("Start SOCKS server error: "));
  EXPECT_EQ(manager_.GetPorts().SocksPort, 0);
  EXPECT_FALSE(Connects(socks)) << "the TCP half was closed again";

  // A redirect listener runs without its UDP half, and closes what it accepts.
  const int redir = FreePort();
  manager_.ReCreateRedir(redir, tunnel_);
  auto lines = logs_.Lines("Start Redir server error");
  EXPECT_TRUE(Logged("Failed to start Redir UDP Listener: not supported on current platform"));
  EXPECT_EQ(manager_.GetPorts().RedirPort, redir);
  {
    asio::io_context client;
    asio::ip::tcp::socket s(client);
    s.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<uint16_t>(redir)});
    char byte;
    boost::system::error_code ec;
    EXPECT_EQ(asio::read(s, asio::buffer(&byte, 1), ec), 0u);
    EXPECT_EQ(ec, asio::error::eof);
  }

  // Transparent proxy never starts, and leaves the port free for the next try.
  const int tproxy = FreePort();
  manager_.ReCreateTProxy(tproxy, tunnel_);
  manager_.ReCreateTProxy(tproxy, tunnel_);
  EXPECT_EQ(logs_.Count("Start TProxy server error: not supported on current platform"), 2);

  // A stop (every port 0) closes everything; a second finds nothing.
  for (int i = 0; i < 2; ++i) {
    manager_.ReCreateHTTP(0, tunnel_);
    manager_.ReCreateSocks(0, tunnel_);
    manager_.ReCreateRedir(0, tunnel_);
    manager_.ReCreateTProxy(0, tunnel_);
    manager_.ReCreateMixed(0, tunnel_);
  }
  nlohmann::ordered_json ports = manager_.GetPorts();
  EXPECT_EQ(ports.dump(),
            R"({"port":0,"socks-port":0,"redir-port":0,"tproxy-port":0,"mixed-port":0,)"
            R"("ss-config":"","vmess-config":""})");
  EXPECT_FALSE(Connects(http));
  EXPECT_FALSE(Connects(redir));
}

TEST_F(ManagerTest, TunnelsAndEntriesArePatchedByIdentity) {
  const int a = FreePort(), b = FreePort();
  auto tunnels = [&](bool with_b) {
    std::vector<config::Tunnel> list(1);
    EXPECT_FALSE(list[0].UnmarshalText("tcp/udp,127.0.0.1:" + std::to_string(a) + ",192.0.2.1:53"));
    if (with_b) {
      list.emplace_back();
      EXPECT_FALSE(
          list[1].UnmarshalText("tcp, 127.0.0.1:" + std::to_string(b) + " ,192.0.2.1:53, PROXY"));
    }
    return list;
  };
  manager_.PatchTunnel(tunnels(true), tunnel_);
  manager_.PatchTunnel(tunnels(true), tunnel_);
  EXPECT_EQ(logs_.Count("Tunnel(tcp/192.0.2.1:53) proxy  listening at:"), 1);
  EXPECT_EQ(logs_.Count("Tunnel(udp/192.0.2.1:53) proxy  listening at:"), 1);
  EXPECT_EQ(logs_.Count("Tunnel(tcp/192.0.2.1:53) proxy PROXY listening at:"), 1);
  manager_.PatchTunnel(tunnels(false), tunnel_);
  EXPECT_TRUE(Connects(a));
  EXPECT_FALSE(Connects(b)) << "only the removed entry's tunnel was closed";

  config::Tunnel bad;
  EXPECT_EQ(bad.UnmarshalText("tcp,127.0.0.1:5353").text(),
            "invalid tunnel config tcp,127.0.0.1:5353");
  EXPECT_EQ(bad.UnmarshalText("sctp,127.0.0.1:1,192.0.2.10:53").text(),
            "invalid tunnel network sctp");
  EXPECT_EQ(bad.UnmarshalText("tcp,127.0.0.1,192.0.2.10:53").text(),
            "invalid tunnel target or address 127.0.0.1");
  const int c = FreePort();
  ASSERT_FALSE(bad.UnmarshalText("tcp,127.0.0.1:" + std::to_string(c) + ",192.0.2.10:99999"));
  manager_.PatchTunnel({bad}, tunnel_);
  EXPECT_TRUE(
      Logged("Start tunnel 192.0.2.10:99999 error: invalid target address "
             "192.0.2.10:99999"));
  EXPECT_FALSE(Connects(c));

  // Typed entries: a failure is logged and retried by the next patch; drop-old closes the rest.
  const int taken_port = FreePort();
  asio::ip::tcp::acceptor taken(
      ioc_, {asio::ip::make_address_v4("127.0.0.1"), static_cast<uint16_t>(taken_port)});
  InboundListeners wanted;
  wanted["busy"] = *ParseYAML("{name: busy, type: http, port: " + std::to_string(taken_port) + "}");
  wanted["tp"] = *ParseYAML("{name: tp, type: tproxy, port: " + std::to_string(FreePort()) + "}");
  manager_.PatchInboundListeners(wanted, tunnel_, true);
  EXPECT_TRUE(Logged("Listener busy listen err: "));
  EXPECT_TRUE(Logged("Listener tp listen err: not supported on current platform"));
  EXPECT_TRUE(manager_.RunningInboundListeners().empty());
  taken.close();
  wanted["busy"] = *ParseYAML("{name: busy, type: http, port: " + std::to_string(taken_port) + "}");
  manager_.PatchInboundListeners(wanted, tunnel_, true);
  EXPECT_EQ(manager_.RunningInboundListeners().count("busy"), 1u);
  manager_.PatchInboundListeners({}, tunnel_, true);
  EXPECT_TRUE(manager_.RunningInboundListeners().empty());
  EXPECT_FALSE(Connects(taken_port));
}

}  // namespace
}  // namespace tarsel::listener
