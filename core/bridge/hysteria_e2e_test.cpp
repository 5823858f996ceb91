// The real NerovikCore speaks Hysteria (version 1) to the test server of tests/support: the
// client core sends every rule to a "hysteria" proxy; curl through its mixed port reaches
// nginx and a DNS query to dnsmasq crosses as UDP (entering through a UDP tunnel listener),
// over each carrier: plain UDP, XPlus, and the video-call disguise with and without XPlus.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "bridge/test_client.h"
#include "support/dnsmasq_server.h"
#include "support/hysteria/hysteria_server.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::bridge {
namespace {

using nerovik::testing::DigA;
using nerovik::testing::DnsmasqServer;
using nerovik::testing::FreePort;
using nerovik::testing::HysteriaServer;
using nerovik::testing::NginxServer;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;
using testing::CoreClient;
using testing::Json;

struct HyCarrier {
  const char* name;
  const char* protocol;
  const char* obfs;
};

class HysteriaHopE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    web_.Write("hello.txt", "over hysteria\n");
    web_.Write("big.bin", std::string(2 << 20, 'h'));
    ASSERT_TRUE(nginx_.Ready()) << nginx_.ErrorLog();
    ASSERT_TRUE(client_.Connected()) << "the core did not connect";
    ASSERT_EQ(client_.Call("initDrayl", Json{{"home-dir", client_home_.Path()}}.dump()), true);
  }

  TempDir web_{"hy-web"};
  // /slow.bin is big.bin at 200 KB/s: about 10 s.
  NginxServer nginx_{{.root = web_.Path(),
                      .locations = "location = /slow.bin { limit_rate 200k; alias " + web_.Path() +
                                   "/big.bin; }"}};
  TempDir client_home_{"hy-client-home"};
  CoreClient client_{NEROVIK_CORE_PATH};
};

class HysteriaE2E : public HysteriaHopE2E, public ::testing::WithParamInterface<HyCarrier> {};

TEST_P(HysteriaE2E, CurlAndDnsCrossToTheServer) {
  const HyCarrier carrier = GetParam();
  HysteriaServer server({.protocol = carrier.protocol, .obfs = carrier.obfs, .auth = "letmein"});

  const uint16_t dns_in = FreePort(), mixed = FreePort();
  DnsmasqServer dnsmasq("hy.test", "192.0.2.7");
  ASSERT_TRUE(dnsmasq.Ready());
  const uint16_t dns_port = dnsmasq.Port();
  Json proxy{{"name", "hy"},          {"type", "hysteria"},           {"server", "127.0.0.1"},
             {"port", server.Port()}, {"protocol", carrier.protocol}, {"up", "50 Mbps"},
             {"down", "100 Mbps"},    {"auth-str", "letmein"},        {"skip-cert-verify", true}};
  if (*carrier.obfs) proxy["obfs"] = carrier.obfs;
  Json dns_tunnel{{"name", "dns-in"},
                  {"type", "tunnel"},
                  {"listen", "127.0.0.1"},
                  {"port", dns_in},
                  {"network", Json::array({"udp"})},
                  {"target", "127.0.0.1:" + std::to_string(dns_port)}};
  ASSERT_EQ(client_
                .Call("setupConfig", Json{{"config", Json{{"mixed-port", mixed},
                                                          {"mode", "rule"},
                                                          {"log-level", "info"},
                                                          {"proxies", Json::array({proxy})},
                                                          {"listeners", Json::array({dns_tunnel})},
                                                          {"rule", Json::array({"MATCH,hy"})}}}}
                                         .dump())
                .get<std::string>(),
            "");
  ASSERT_EQ(client_.Call("startListener"), true);
  ASSERT_TRUE(WaitTcpListening(mixed));
  const std::string via = " -x http://127.0.0.1:" + std::to_string(mixed) + " ";

  EXPECT_EQ(Shell("curl -s -m 15" + via + nginx_.Url("/hello.txt")), "over hysteria\n");
  EXPECT_EQ(
      Shell("curl -s -m 30 -o /dev/null -w '%{size_download}'" + via + nginx_.Url("/big.bin")),
      std::to_string(2 << 20));
  EXPECT_EQ(DigA(dns_in, "hy.test"), "192.0.2.7\n");
}

// The server listens on four ports; the client hops every 5 s (a fresh socket, a port drawn
// anew) while curl downloads from a slow location for about 10 s. (Slow: "slow" label.)
TEST_F(HysteriaHopE2E, DISABLED_DownloadSurvivesHopsOverFourPorts) {
  HysteriaServer server({.protocol = "udp", .obfs = "pepper", .auth = "letmein", .ports = 4});
  const uint16_t mixed = FreePort();
  Json proxy{{"name", "hy"},          {"type", "hysteria"},
             {"server", "127.0.0.1"}, {"ports", server.PortList()},
             {"hop-interval", 5},     {"up", "50 Mbps"},
             {"down", "100 Mbps"},    {"obfs", "pepper"},
             {"auth-str", "letmein"}, {"skip-cert-verify", true}};
  ASSERT_EQ(client_
                .Call("setupConfig", Json{{"config", Json{{"mixed-port", mixed},
                                                          {"mode", "rule"},
                                                          {"proxies", Json::array({proxy})},
                                                          {"rule", Json::array({"MATCH,hy"})}}}}
                                         .dump())
                .get<std::string>(),
            "");
  ASSERT_EQ(client_.Call("startListener"), true);
  ASSERT_TRUE(WaitTcpListening(mixed));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Shell("curl -s -m 60 -o /dev/null -w '%{size_download}' -x http://127.0.0.1:" +
                  std::to_string(mixed) + " " + nginx_.Url("/slow.bin")),
            std::to_string(2 << 20));
  // Long enough for at least one hop.
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
}

INSTANTIATE_TEST_SUITE_P(Carriers, HysteriaE2E,
                         ::testing::Values(HyCarrier{"Udp", "udp", ""},
                                           HyCarrier{"XPlus", "udp", "pepper"},
                                           HyCarrier{"WeChatVideo", "wechat-video", ""},
                                           HyCarrier{"WeChatVideoXPlus", "wechat-video", "pepper"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarsel::bridge
