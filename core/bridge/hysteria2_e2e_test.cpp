// Two real NerovikCore programs speak Hysteria2 to each other: the server core has a
// "hysteria2" listener whose flows leave directly, the client core sends every rule to a
// "hysteria2" proxy. curl through the client's mixed port reaches nginx, plain and with
// Salamander, and a DNS query to dnsmasq crosses as UDP (entering the client core through a
// UDP tunnel listener).
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "bridge/test_client.h"
#include "support/dnsmasq_server.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::bridge {
namespace {

using nerovik::testing::DigA;
using nerovik::testing::DnsmasqServer;
using nerovik::testing::FreePort;
using nerovik::testing::NginxServer;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;
using testing::CoreClient;
using testing::Json;

class Hysteria2E2E : public ::testing::Test {
 protected:
  void SetUp() override {
    web_.Write("hello.txt", "over hysteria2\n");
    web_.Write("big.bin", std::string(3 << 20, 'h'));
    ASSERT_TRUE(nginx_.Ready()) << nginx_.ErrorLog();
    ASSERT_TRUE(server_.Connected() && client_.Connected()) << "a core did not connect";
    ASSERT_EQ(server_.Call("initDrayl", Json{{"home-dir", server_home_.Path()}}.dump()), true);
    ASSERT_EQ(client_.Call("initDrayl", Json{{"home-dir", client_home_.Path()}}.dump()), true);
  }

  std::string ApplyConfig(CoreClient& core, const Json& config) {
    return core.Call("setupConfig", Json{{"config", config}}.dump()).get<std::string>();
  }

  TempDir web_{"hy2-web"};
  // /slow.bin is big.bin at 300 KB/s: about 10 s.
  NginxServer nginx_{{.root = web_.Path(),
                      .locations = "location = /slow.bin { limit_rate 300k; alias " + web_.Path() +
                                   "/big.bin; }"}};
  TempDir server_home_{"hy2-server-home"};
  TempDir client_home_{"hy2-client-home"};
  CoreClient server_{NEROVIK_CORE_PATH};
  CoreClient client_{NEROVIK_CORE_PATH};
};

class Hysteria2E2EObfs : public Hysteria2E2E, public ::testing::WithParamInterface<const char*> {};

TEST_P(Hysteria2E2EObfs, CurlAndDnsCrossBetweenTwoCores) {
  const std::string obfs = GetParam();
  const uint16_t hy2_port = FreePort();
  Json listener{{"name", "hy2-in"},
                {"type", "hysteria2"},
                {"listen", "127.0.0.1"},
                {"port", hy2_port},
                {"users", {{"alice", "correct horse"}}},
                {"certificate", ""},
                {"private-key", ""}};
  Json proxy{{"name", "hy2"},    {"type", "hysteria2"},         {"server", "127.0.0.1"},
             {"port", hy2_port}, {"password", "correct horse"}, {"skip-cert-verify", true}};
  if (!obfs.empty()) {
    listener["obfs"] = obfs;
    listener["obfs-password"] = "pepper";
    proxy["obfs"] = obfs;
    proxy["obfs-password"] = "pepper";
  }
  ASSERT_EQ(ApplyConfig(server_, Json{{"mode", "rule"},
                                      {"log-level", "info"},
                                      {"listeners", Json::array({listener})},
                                      {"rule", Json::array({"MATCH,DIRECT"})}}),
            "");
  ASSERT_EQ(server_.Call("startListener"), true);

  const uint16_t dns_in = FreePort(), mixed = FreePort();
  DnsmasqServer dnsmasq("hy2.test", "192.0.2.9");
  ASSERT_TRUE(dnsmasq.Ready());
  const uint16_t dns_port = dnsmasq.Port();
  Json dns_tunnel{{"name", "dns-in"},
                  {"type", "tunnel"},
                  {"listen", "127.0.0.1"},
                  {"port", dns_in},
                  {"network", Json::array({"udp"})},
                  {"target", "127.0.0.1:" + std::to_string(dns_port)}};
  ASSERT_EQ(ApplyConfig(client_, Json{{"mixed-port", mixed},
                                      {"mode", "rule"},
                                      {"log-level", "info"},
                                      {"proxies", Json::array({proxy})},
                                      {"listeners", Json::array({dns_tunnel})},
                                      {"rule", Json::array({"MATCH,hy2"})}}),
            "");
  ASSERT_EQ(client_.Call("startListener"), true);
  ASSERT_TRUE(WaitTcpListening(mixed));
  const std::string via = " -x http://127.0.0.1:" + std::to_string(mixed) + " ";

  EXPECT_EQ(Shell("curl -s -m 15" + via + nginx_.Url("/hello.txt")), "over hysteria2\n");
  EXPECT_EQ(
      Shell("curl -s -m 30 -o /dev/null -w '%{size_download}'" + via + nginx_.Url("/big.bin")),
      std::to_string(3 << 20));
  EXPECT_EQ(DigA(dns_in, "hy2.test"), "192.0.2.9\n");
}

// Both ends list four ports; the client hops every 5 s while curl downloads from a slow
// location for about 10 s. (Slow: run with the "slow" label.)
TEST_F(Hysteria2E2E, DISABLED_DownloadSurvivesHopsOverFourPorts) {
  std::vector<std::string> ports;
  for (int i = 0; i < 4; ++i)
    ports.push_back(std::to_string(FreePort()));
  const std::string list = ports[0] + "," + ports[1] + "," + ports[2] + "," + ports[3];
  Json listener{{"name", "hy2-in"},
                {"type", "hysteria2"},
                {"listen", "127.0.0.1"},
                {"port", list},
                {"users", {{"alice", "correct horse"}}},
                {"certificate", ""},
                {"private-key", ""}};
  ASSERT_EQ(ApplyConfig(server_, Json{{"mode", "rule"},
                                      {"listeners", Json::array({listener})},
                                      {"rule", Json::array({"MATCH,DIRECT"})}}),
            "");
  ASSERT_EQ(server_.Call("startListener"), true);
  const uint16_t mixed = FreePort();
  Json proxy{{"name", "hy2"},           {"type", "hysteria2"}, {"server", "127.0.0.1"},
             {"ports", list},           {"hop-interval", "5"}, {"password", "correct horse"},
             {"skip-cert-verify", true}};
  ASSERT_EQ(ApplyConfig(client_, Json{{"mixed-port", mixed},
                                      {"mode", "rule"},
                                      {"proxies", Json::array({proxy})},
                                      {"rule", Json::array({"MATCH,hy2"})}}),
            "");
  ASSERT_EQ(client_.Call("startListener"), true);
  ASSERT_TRUE(WaitTcpListening(mixed));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Shell("curl -s -m 60 -o /dev/null -w '%{size_download}' -x http://127.0.0.1:" +
                  std::to_string(mixed) + " " + nginx_.Url("/slow.bin")),
            std::to_string(3 << 20));
  // Long enough for at least one hop.
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
}

INSTANTIATE_TEST_SUITE_P(Obfuscation, Hysteria2E2EObfs, ::testing::Values("", "salamander"),
                         [](const auto& info) {
                           return std::string(*info.param ? "Salamander" : "Plain");
                         });

}  // namespace
}  // namespace tarsel::bridge
