// Upstreams reached through the route their nameserver entry names: directly, through a SOCKS5
// proxy (microsocks), through Shadowsocks (ss-server) over TCP and UDP, and by the tunnel's
// mode ("RULES"). Each proxy sends its outgoing traffic from an address of its own, and
// dnsmasq logs the source of every query, so the log shows which way each query went.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/net/conn/run_for_test.h"
#include "common/structure/value.h"
#include "dns/resolver.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "tunnel/tunnel.h"

namespace tarsel::dns {
namespace {

namespace nt = nerovik::testing;
namespace conn = common::net::conn;

constexpr char kSsPassword[] = "nerovik-dns-upstream";
constexpr char kSsMethod[] = "chacha20-ietf-poly1305";
// The addresses the proxies dial out from; the direct route leaves from 127.0.0.1.
constexpr char kSocksSource[] = "127.0.0.2";
constexpr char kSsSource[] = "127.0.0.3";

std::shared_ptr<constant::Proxy> Build(const std::string& json) {
  adapter::outbound::RegisterProxyTypes();
  auto entry = common::structure::FromJSON(json);
  EXPECT_TRUE(entry.ok());
  auto proxy = adapter::ParseProxy(*entry);
  EXPECT_TRUE(proxy.ok()) << proxy.error().text();
  return proxy.ok() ? *proxy : nullptr;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class UpstreamRouteInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    dns_port_ = nt::FreePort();
    dnsmasq_ = std::make_unique<nt::PeerProcess>(std::vector<std::string>{
        "dnsmasq", "-k", "-C", "/dev/null", "--user=root", "-p", std::to_string(dns_port_),
        "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts",
        "--address=/nerovik.test/192.0.2.7", "--log-queries",
        "--log-facility=" + dir_.File("dnsmasq.log"), "--pid-file=" + dir_.File("dnsmasq.pid")});
    ASSERT_TRUE(dnsmasq_->WaitListening(dns_port_));

    socks_port_ = nt::FreePort();
    socks_ = std::make_unique<nt::PeerProcess>(std::vector<std::string>{
        "microsocks", "-i", "127.0.0.1", "-p", std::to_string(socks_port_), "-b", kSocksSource});
    ASSERT_TRUE(socks_->WaitListening(socks_port_));

    const uint16_t ss_port = nt::FreePort();
    ss_ = std::make_unique<nt::PeerProcess>(
        std::vector<std::string>{"ss-server", "-s", "127.0.0.1", "-p", std::to_string(ss_port),
                                 "-k", kSsPassword, "-m", kSsMethod, "-u", "-b", kSsSource});
    ASSERT_TRUE(ss_->WaitListening(ss_port));

    auto socks = Build(R"({"type":"socks5","name":"micro","server":"127.0.0.1","port":)" +
                       std::to_string(socks_port_) + "}");
    auto ss = Build(R"({"type":"ss","name":"ss","server":"127.0.0.1","port":)" +
                    std::to_string(ss_port) + R"(,"cipher":")" + kSsMethod + R"(","password":")" +
                    kSsPassword + R"(","udp":true})");
    ASSERT_TRUE(socks && ss);
    // "RULES" follows the tunnel's mode: in global mode the choice is the "GLOBAL" entry.
    tunnel::DefaultTunnel()->UpdateProxies({{"micro", socks}, {"ss", ss}, {"GLOBAL", socks}}, {});
    tunnel::DefaultTunnel()->SetMode(tunnel::Global);
  }

  void TearDown() override {
    tunnel::DefaultTunnel()->UpdateProxies({}, {});
    tunnel::DefaultTunnel()->SetMode(tunnel::Rule);
  }

  // The A record of `name` from a resolver whose one upstream is dnsmasq over `net`, dialled
  // by `proxy_name`; the address or the error text.
  std::string Lookup(const std::string& net, const std::string& proxy_name,
                     const std::string& name) {
    NameServer ns;
    ns.Net = net;
    ns.Addr = "127.0.0.1:" + std::to_string(dns_port_);
    ns.ProxyName = proxy_name;
    Config config;
    config.Main = {ns};
    auto resolver = NewResolver(config).Main;
    boost::asio::io_context ioc;
    auto ips = conn::RunTask(ioc, resolver->LookupIPv4(name));
    if (!ips) return "error: " + ips.error().text();
    std::string out;
    for (const auto& ip : *ips)
      out += (out.empty() ? "" : " ") + ip.to_string();
    return out;
  }

  // The source address dnsmasq logged for the A query of `name`, or "" when it saw none.
  std::string QuerySource(const std::string& name) {
    const std::string marker = "query[A] " + name + " from ";
    for (int i = 0; i < 50; ++i) {
      std::string log = ReadFile(dir_.File("dnsmasq.log"));
      if (auto at = log.find(marker); at != std::string::npos) {
        at += marker.size();
        return log.substr(at, log.find('\n', at) - at);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }

  nt::TempDir dir_{"nv-dns-route"};
  uint16_t dns_port_ = 0, socks_port_ = 0;
  std::unique_ptr<nt::PeerProcess> dnsmasq_, socks_, ss_;
};

TEST_F(UpstreamRouteInterop, EachUpstreamTakesTheRouteItsEntryNames) {
  struct Case {
    std::string name;  // also the first label of the question
    std::string net;
    std::string proxy_name;
    std::string want_source;
  };
  const std::vector<Case> cases = {
      {"direct-udp", "udp", "", "127.0.0.1"},      {"direct-tcp", "tcp", "", "127.0.0.1"},
      {"socks-tcp", "tcp", "micro", kSocksSource}, {"ss-tcp", "tcp", "ss", kSsSource},
      {"ss-udp", "udp", "ss", kSsSource},          {"rules-tcp", "tcp", "RULES", kSocksSource},
      {"interface-udp", "udp", "lo", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string question = c.name + ".nerovik.test";
    EXPECT_EQ(Lookup(c.net, c.proxy_name, question), "192.0.2.7");
    EXPECT_EQ(QuerySource(question), c.want_source);
  }
}

TEST_F(UpstreamRouteInterop, AProxiedUpstreamFailsWithItsProxyWhileTheDirectRouteWorks) {
  // microsocks speaks no UDP: the dialer refuses before anything is sent.
  EXPECT_NE(Lookup("udp", "micro", "socks-udp.nerovik.test")
                .find("proxy adapter [micro] UDP is not supported"),
            std::string::npos);
  socks_->Stop();
  EXPECT_NE(Lookup("tcp", "micro", "socks-down.nerovik.test").rfind("error: ", 0),
            std::string::npos);
  EXPECT_EQ(QuerySource("socks-down.nerovik.test"), "");
  EXPECT_EQ(Lookup("tcp", "", "still-direct.nerovik.test"), "192.0.2.7");
}

}  // namespace
}  // namespace tarsel::dns
