// Two real NerovikCores: curl through the client core's mixed port reaches nginx through the
// server core's Snell listeners, one line per version (with simple-obfs on two of them and
// session reuse on one), each line chosen in turn in one selector group.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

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
using testing::LinesClientConfig;
using testing::StartWithConfig;

constexpr char kSnellPsk[] = "snell-e2e-psk";

TEST(SnellE2E, CurlThroughTheClientCoreReachesNginxThroughTheServerCoresSnellListeners) {
  TempDir dir("snell-e2e");
  dir.Write("file.txt", std::string(300 * 1024, 's'));
  NginxServer nginx({.root = dir.Path()});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();

  struct Line {
    std::string name;
    int version;
    std::string obfs;
    bool reuse;
  };
  const std::vector<Line> lines = {
      {"v1", 1, "", false},        {"v2", 2, "", false},      {"v3-http", 3, "http", false},
      {"v4-tls", 4, "tls", false}, {"v4-reuse", 4, "", true},
  };
  Json listeners = Json::array();
  Json proxies = Json::array();
  std::vector<uint16_t> ports;
  for (const auto& line : lines) {
    const uint16_t port = FreePort();
    ports.push_back(port);
    Json listener{{"name", "in-" + line.name}, {"type", "snell"},
                  {"listen", "127.0.0.1"},     {"port", port},
                  {"psk", kSnellPsk},          {"version", line.version}};
    Json proxy{{"name", line.name},  {"type", "snell"},  {"server", "127.0.0.1"},
               {"port", port},       {"psk", kSnellPsk}, {"version", line.version},
               {"reuse", line.reuse}};
    if (!line.obfs.empty()) {
      listener["obfs-opts"] = Json{{"mode", line.obfs}};
      proxy["obfs-opts"] = Json{{"mode", line.obfs}, {"host", "a.example.com"}};
    }
    listeners.push_back(listener);
    proxies.push_back(proxy);
  }

  TempDir server_home("snell-e2e-server");
  CoreClient server(NEROVIK_CORE_PATH);
  ASSERT_TRUE(server.Connected());
  const Json server_config{{"mode", "rule"},
                           {"log-level", "info"},
                           {"listeners", listeners},
                           {"rule", Json::array({"MATCH,DIRECT"})}};
  ASSERT_EQ(StartWithConfig(server, server_home.Path(), server_config), "");
  for (uint16_t port : ports)
    ASSERT_TRUE(WaitTcpListening(port));

  TempDir client_home("snell-e2e-client");
  CoreClient client(NEROVIK_CORE_PATH);
  ASSERT_TRUE(client.Connected());
  const uint16_t mixed = FreePort();
  ASSERT_EQ(StartWithConfig(client, client_home.Path(), LinesClientConfig(mixed, proxies)), "");
  ASSERT_TRUE(WaitTcpListening(mixed));
  const std::string proxy = "127.0.0.1:" + std::to_string(mixed);
  for (const auto& line : lines) {
    SCOPED_TRACE(line.name);
    EXPECT_EQ(
        client.Call("changeProxy", Json{{"group-name", "Lines"}, {"proxy-name", line.name}}.dump())
            .get<std::string>(),
        "");
    EXPECT_EQ(Shell("curl -s -m 15 -o /dev/null -w '%{size_download}' --socks5-hostname " + proxy +
                    " " + nginx.Url("/file.txt")),
              std::to_string(300 * 1024));
    EXPECT_EQ(Shell("curl -s -m 15 -o /dev/null -w '%{size_download}' -x http://" + proxy + " " +
                    nginx.Url("/file.txt")),
              std::to_string(300 * 1024));
  }
  EXPECT_EQ(client.Call("stopListener"), true);
  EXPECT_EQ(server.Call("stopListener"), true);
}

// Reused sessions, versions 2 and 4: two curls in a row ride one TCP connection to the server
// core; then rounds of parallel curls share the pool without failing either core.
TEST(SnellE2E, ReuseCarriesRequestsOneAfterAnotherOnOneConnection) {
  TempDir dir("snell-reuse-e2e");
  dir.Write("file.txt", std::string(100 * 1024, 'r'));
  NginxServer nginx({.root = dir.Path()});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();
  for (int version : {2, 4}) {
    SCOPED_TRACE(version);
    const uint16_t port = FreePort();
    TempDir server_home("snell-reuse-server");
    CoreClient server(NEROVIK_CORE_PATH);
    ASSERT_TRUE(server.Connected());
    const Json listener{{"name", "in"}, {"type", "snell"},  {"listen", "127.0.0.1"},
                        {"port", port}, {"psk", kSnellPsk}, {"version", version}};
    ASSERT_EQ(StartWithConfig(server, server_home.Path(),
                              Json{{"mode", "rule"},
                                   {"log-level", "info"},
                                   {"listeners", Json::array({listener})},
                                   {"rule", Json::array({"MATCH,DIRECT"})}}),
              "");
    ASSERT_TRUE(WaitTcpListening(port));
    TempDir client_home("snell-reuse-client");
    CoreClient client(NEROVIK_CORE_PATH);
    ASSERT_TRUE(client.Connected());
    const uint16_t mixed = FreePort();
    const Json proxy{{"name", "reuse"}, {"type", "snell"},  {"server", "127.0.0.1"},
                     {"port", port},    {"psk", kSnellPsk}, {"version", version},
                     {"reuse", true}};
    ASSERT_EQ(
        StartWithConfig(client, client_home.Path(), LinesClientConfig(mixed, Json::array({proxy}))),
        "");
    ASSERT_TRUE(WaitTcpListening(mixed));
    const std::string curl =
        "curl -s -m 15 -o /dev/null -w '%{size_download}' --socks5-hostname "
        "127.0.0.1:" +
        std::to_string(mixed) + " " + nginx.Url("/file.txt");
    std::vector<std::string> carriers;
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(Shell(curl), std::to_string(100 * 1024));
      // The session goes back once both ends sent their end of request.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      carriers.push_back(Shell("ss -Htn state established '( dport = :" + std::to_string(port) +
                               " )' | awk '{print $3}'"));
    }
    EXPECT_EQ(std::count(carriers[0].begin(), carriers[0].end(), '\n'), 1) << carriers[0];
    EXPECT_EQ(carriers[0], carriers[1]) << "the second curl opened another connection";

    const std::string parallel = "for i in $(seq 8); do " + curl + " & done; wait; echo";
    std::string all_sizes;
    for (int i = 0; i < 8; ++i)
      all_sizes += std::to_string(100 * 1024);
    for (int round = 0; round < 3; ++round)
      EXPECT_EQ(Shell(parallel), all_sizes + "\n");
    EXPECT_EQ(Shell(curl), std::to_string(100 * 1024)) << "the client core survived";
    EXPECT_EQ(client.Call("stopListener"), true);
    EXPECT_EQ(server.Call("stopListener"), true);
  }
}

// DNS over UDP: dig asks the client core's tunnel listener, whose datagrams ride a Snell
// stream of versions 3 and 4 to the server core's listener and on to dnsmasq.
TEST(SnellE2E, DatagramsReachDnsmasqThroughTheServerCore) {
  DnsmasqServer dnsmasq("snell.test", "192.0.2.7");
  ASSERT_TRUE(dnsmasq.Ready());
  const uint16_t dns_port = dnsmasq.Port();

  for (int version : {3, 4}) {
    SCOPED_TRACE(version);
    const uint16_t port = FreePort();
    TempDir server_home("snell-e2e-udp-server");
    CoreClient server(NEROVIK_CORE_PATH);
    ASSERT_TRUE(server.Connected());
    const Json listener{{"name", "in"}, {"type", "snell"},  {"listen", "127.0.0.1"},
                        {"port", port}, {"psk", kSnellPsk}, {"version", version}};
    ASSERT_EQ(StartWithConfig(server, server_home.Path(),
                              Json{{"mode", "rule"},
                                   {"log-level", "info"},
                                   {"listeners", Json::array({listener})},
                                   {"rule", Json::array({"MATCH,DIRECT"})}}),
              "");
    ASSERT_TRUE(WaitTcpListening(port));

    TempDir client_home("snell-e2e-udp-client");
    CoreClient client(NEROVIK_CORE_PATH);
    ASSERT_TRUE(client.Connected());
    const uint16_t mixed = FreePort(), dns_in = FreePort();
    const Json proxy{{"name", "snell"}, {"type", "snell"},  {"server", "127.0.0.1"},
                     {"port", port},    {"psk", kSnellPsk}, {"version", version},
                     {"udp", true}};
    const Json tunnel{{"name", "dns-in"},
                      {"type", "tunnel"},
                      {"listen", "127.0.0.1"},
                      {"port", dns_in},
                      {"network", Json::array({"udp"})},
                      {"target", "127.0.0.1:" + std::to_string(dns_port)}};
    ASSERT_EQ(StartWithConfig(client, client_home.Path(),
                              Json{{"mixed-port", mixed},
                                   {"mode", "rule"},
                                   {"log-level", "info"},
                                   {"proxies", Json::array({proxy})},
                                   {"listeners", Json::array({tunnel})},
                                   {"rule", Json::array({"MATCH,snell"})}}),
              "");
    ASSERT_TRUE(WaitTcpListening(mixed));
    EXPECT_EQ(DigA(dns_in, "snell.test"), "192.0.2.7\n");
    EXPECT_EQ(client.Call("stopListener"), true);
    EXPECT_EQ(server.Call("stopListener"), true);
  }
}

}  // namespace
}  // namespace tarsel::bridge
