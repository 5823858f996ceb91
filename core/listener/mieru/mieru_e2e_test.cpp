// Two real NerovikCores: curl through the client core's mixed port reaches nginx through the
// server core's mieru listener, one line per multiplexing level, handshake mode and low-entropy
// pattern; a line with a wrong password fails while the listener goes on serving; a plain HTTP
// client on the mieru port gets no answer; dig reaches dnsmasq through a UDP association.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge/test_client.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::listener::mieru {
namespace {

using bridge::testing::CoreClient;
using bridge::testing::Json;
using bridge::testing::LinesClientConfig;
using bridge::testing::StartWithConfig;
using nerovik::testing::FreePort;
using nerovik::testing::NginxServer;
using nerovik::testing::PeerProcess;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;

// Traffic patterns: the low-entropy encoding of 32 and of 56 bits per chunk, the second with
// its mask turned left by one bit per chunk.
constexpr char kLowEntropy32[] = "MgIIAQ==";
constexpr char kLowEntropy56[] = "MgQIBBAQ";

Json ServerCore(uint16_t port) {
  const Json listener{{"name", "mieru-in"},
                      {"type", "mieru"},
                      {"listen", "127.0.0.1"},
                      {"port", port},
                      {"transport", "TCP"},
                      {"users", Json{{"alice", "alice-password"}, {"bob", "bob-password"}}}};
  return Json{{"mode", "rule"},
              {"log-level", "info"},
              {"listeners", Json::array({listener})},
              {"rule", Json::array({"MATCH,DIRECT"})}};
}

Json Line(const std::string& name, uint16_t port, const std::string& password = "bob-password") {
  return Json{{"name", name},      {"type", "mieru"},     {"server", "127.0.0.1"},
              {"port", port},      {"transport", "TCP"},  {"udp", true},
              {"username", "bob"}, {"password", password}};
}

TEST(MieruE2E, CurlReachesNginxThroughTheServerCoresMieruListener) {
  TempDir dir("mieru-e2e");
  dir.Write("file.txt", std::string(300 * 1024, 'm'));
  NginxServer nginx({.root = dir.Path()});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();

  const uint16_t port = FreePort();
  TempDir server_home("mieru-e2e-server");
  CoreClient server(NEROVIK_CORE_PATH);
  ASSERT_TRUE(server.Connected());
  ASSERT_EQ(StartWithConfig(server, server_home.Path(), ServerCore(port)), "");
  ASSERT_TRUE(WaitTcpListening(port));

  struct Case {
    std::string name;
    std::string multiplexing, handshake, pattern;
  };
  const std::vector<Case> cases = {
      {"default", "", "", ""},
      {"off", "MULTIPLEXING_OFF", "HANDSHAKE_STANDARD", ""},
      {"low", "MULTIPLEXING_LOW", "HANDSHAKE_NO_WAIT", ""},
      {"middle", "MULTIPLEXING_MIDDLE", "HANDSHAKE_DEFAULT", ""},
      {"high", "MULTIPLEXING_HIGH", "HANDSHAKE_STANDARD", ""},
      {"low-entropy-32", "MULTIPLEXING_LOW", "", kLowEntropy32},
      {"low-entropy-56", "MULTIPLEXING_HIGH", "HANDSHAKE_NO_WAIT", kLowEntropy56},
  };
  Json proxies = Json::array();
  for (const Case& c : cases) {
    Json line = Line(c.name, port);
    if (!c.multiplexing.empty()) line["multiplexing"] = c.multiplexing;
    if (!c.handshake.empty()) line["handshake-mode"] = c.handshake;
    if (!c.pattern.empty()) line["traffic-pattern"] = c.pattern;
    proxies.push_back(line);
  }
  // A line with a port range, as "mierus" links with a range give.
  Json ranged = Line("port-range", port);
  ranged.erase("port");
  ranged["port-range"] = std::to_string(port) + "-" + std::to_string(port);
  proxies.push_back(ranged);
  proxies.push_back(Line("wrong-password", port, "not-bobs-password"));

  TempDir client_home("mieru-e2e-client");
  CoreClient client(NEROVIK_CORE_PATH);
  ASSERT_TRUE(client.Connected());
  const uint16_t mixed = FreePort();
  ASSERT_EQ(StartWithConfig(client, client_home.Path(), LinesClientConfig(mixed, proxies)), "");
  ASSERT_TRUE(WaitTcpListening(mixed));
  const std::string proxy = "127.0.0.1:" + std::to_string(mixed);
  auto choose = [&](const std::string& name) {
    return client.Call("changeProxy", Json{{"group-name", "Lines"}, {"proxy-name", name}}.dump())
        .get<std::string>();
  };
  const std::string size = std::to_string(300 * 1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose(c.name), "");
    // Three at once, so that the levels that share an underlay do share it.
    const std::string curl =
        "curl -s -m 20 -o /dev/null -w '%{size_download}\\n' --socks5-hostname " + proxy + " " +
        nginx.Url("/file.txt");
    EXPECT_EQ(Shell("for i in 1 2 3; do " + curl + " & done; wait"),
              size + "\n" + size + "\n" + size + "\n");
    EXPECT_EQ(Shell("curl -s -m 20 -o /dev/null -w '%{size_download}' -x http://" + proxy + " " +
                    nginx.Url("/file.txt")),
              size);
  }

  EXPECT_EQ(choose("port-range"), "");
  EXPECT_EQ(Shell("curl -s -m 20 -o /dev/null -w '%{size_download}' --socks5-hostname " + proxy +
                  " " + nginx.Url("/file.txt")),
            size);

  EXPECT_EQ(choose("wrong-password"), "");
  EXPECT_NE(Shell("curl -s -m 14 -o /dev/null -w '%{size_download}' --socks5-hostname " + proxy +
                  " " + nginx.Url("/file.txt")),
            size);
  // A stranger speaking HTTP to the mieru port hears nothing back.
  EXPECT_EQ(Shell("curl -s -m 2 -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                  std::to_string(port) + "/; echo \" $?\""),
            "000 28\n");
  // The listener still serves after both.
  EXPECT_EQ(choose("default"), "");
  EXPECT_EQ(Shell("curl -s -m 20 -o /dev/null -w '%{size_download}' --socks5-hostname " + proxy +
                  " " + nginx.Url("/file.txt")),
            size);
  EXPECT_EQ(client.Call("stopListener"), true);
  EXPECT_EQ(server.Call("stopListener"), true);
}

// DNS over UDP: dig asks the client core's tunnel listener, whose datagrams ride a mieru
// session's UDP association to the server core and on to dnsmasq.
TEST(MieruE2E, DatagramsReachDnsmasqThroughAUdpAssociation) {
  const uint16_t dns_port = FreePort();
  TempDir dns_dir("mieru-e2e-dns");
  PeerProcess dnsmasq({"dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts",
                       "--listen-address=127.0.0.1", "--bind-interfaces",
                       "--port=" + std::to_string(dns_port), "--address=/mieru.test/192.0.2.8",
                       "--pid-file=" + dns_dir.File("dnsmasq.pid")});
  ASSERT_TRUE(dnsmasq.WaitListening(dns_port));

  const uint16_t port = FreePort();
  TempDir server_home("mieru-e2e-udp-server");
  CoreClient server(NEROVIK_CORE_PATH);
  ASSERT_TRUE(server.Connected());
  ASSERT_EQ(StartWithConfig(server, server_home.Path(), ServerCore(port)), "");
  ASSERT_TRUE(WaitTcpListening(port));

  TempDir client_home("mieru-e2e-udp-client");
  CoreClient client(NEROVIK_CORE_PATH);
  ASSERT_TRUE(client.Connected());
  const uint16_t mixed = FreePort(), dns_in = FreePort();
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
                                 {"proxies", Json::array({Line("mieru", port)})},
                                 {"listeners", Json::array({tunnel})},
                                 {"rule", Json::array({"MATCH,mieru"})}}),
            "");
  ASSERT_TRUE(WaitTcpListening(mixed));
  EXPECT_EQ(Shell("dig +short +time=5 +tries=2 -p " + std::to_string(dns_in) +
                  " @127.0.0.1 mieru.test A 2>&1"),
            "192.0.2.8\n");
  EXPECT_EQ(client.Call("stopListener"), true);
  EXPECT_EQ(server.Call("stopListener"), true);
}

}  // namespace
}  // namespace tarsel::listener::mieru
