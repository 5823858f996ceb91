// Two real NerovikCores: curl through the client core's mixed port reaches nginx through the
// server core's mieru listeners (TCP and UDP), one line per transport, multiplexing level,
// handshake mode and low-entropy pattern; a line with a wrong password fails, the server says
// why in its log, and the listener goes on serving; a plain HTTP client on the mieru port gets
// no answer; a file crosses a UDP path that loses 2 % of its datagrams byte for byte; dig
// reaches dnsmasq through a UDP association over either transport.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "bridge/test_client.h"
#include "support/dnsmasq_server.h"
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
using nerovik::testing::DigA;
using nerovik::testing::DnsmasqServer;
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

// A mieru listener on `port` over TCP and one on `udp_port` over UDP.
Json ServerCore(uint16_t port, uint16_t udp_port) {
  auto listener = [](const std::string& name, uint16_t p, const std::string& transport) {
    return Json{{"name", name},
                {"type", "mieru"},
                {"listen", "127.0.0.1"},
                {"port", p},
                {"transport", transport},
                {"users", Json{{"alice", "alice-password"}, {"bob", "bob-password"}}}};
  };
  return Json{{"mode", "rule"},
              {"log-level", "info"},
              {"listeners", Json::array({listener("mieru-in", port, "TCP"),
                                         listener("mieru-udp-in", udp_port, "UDP")})},
              {"rule", Json::array({"MATCH,DIRECT"})}};
}

Json Line(const std::string& name, uint16_t port, const std::string& password = "bob-password",
          const std::string& transport = "TCP") {
  return Json{{"name", name},      {"type", "mieru"},        {"server", "127.0.0.1"},
              {"port", port},      {"transport", transport}, {"udp", true},
              {"username", "bob"}, {"password", password}};
}

// A line of the server core's log that holds `text`.
std::function<bool(const Json&)> LogHolds(const std::string& text) {
  return [text](const Json& line) {
    if (line["method"] != "message" || line["data"]["type"] != "log") return false;
    return line["data"]["data"].value("Payload", "").find(text) != std::string::npos;
  };
}

TEST(MieruE2E, CurlReachesNginxThroughTheServerCoresMieruListener) {
  TempDir dir("mieru-e2e");
  dir.Write("file.txt", std::string(300 * 1024, 'm'));
  NginxServer nginx({.root = dir.Path()});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();

  const uint16_t port = FreePort(), udp_port = FreePort();
  TempDir server_home("mieru-e2e-server");
  CoreClient server(NEROVIK_CORE_PATH);
  ASSERT_TRUE(server.Connected());
  ASSERT_EQ(server.Call("startLog"), true);
  ASSERT_EQ(StartWithConfig(server, server_home.Path(), ServerCore(port, udp_port)), "");
  ASSERT_TRUE(WaitTcpListening(port));

  struct Case {
    std::string name;
    std::string multiplexing, handshake, pattern;
    std::string transport = "TCP";
  };
  const std::vector<Case> cases = {
      {"default", "", "", ""},
      {"off", "MULTIPLEXING_OFF", "HANDSHAKE_STANDARD", ""},
      {"low", "MULTIPLEXING_LOW", "HANDSHAKE_NO_WAIT", ""},
      {"middle", "MULTIPLEXING_MIDDLE", "HANDSHAKE_DEFAULT", ""},
      {"high", "MULTIPLEXING_HIGH", "HANDSHAKE_STANDARD", ""},
      {"low-entropy-32", "MULTIPLEXING_LOW", "", kLowEntropy32},
      {"low-entropy-56", "MULTIPLEXING_HIGH", "HANDSHAKE_NO_WAIT", kLowEntropy56},
      {"udp-default", "", "", "", "UDP"},
      {"udp-off", "MULTIPLEXING_OFF", "HANDSHAKE_STANDARD", "", "UDP"},
      {"udp-low", "MULTIPLEXING_LOW", "HANDSHAKE_NO_WAIT", "", "UDP"},
      {"udp-middle", "MULTIPLEXING_MIDDLE", "HANDSHAKE_DEFAULT", "", "UDP"},
      {"udp-high", "MULTIPLEXING_HIGH", "HANDSHAKE_STANDARD", "", "UDP"},
      {"udp-low-entropy-32", "MULTIPLEXING_LOW", "", kLowEntropy32, "UDP"},
      {"udp-low-entropy-56", "MULTIPLEXING_HIGH", "HANDSHAKE_NO_WAIT", kLowEntropy56, "UDP"},
  };
  Json proxies = Json::array();
  for (const Case& c : cases) {
    Json line = Line(c.name, c.transport == "UDP" ? udp_port : port, "bob-password", c.transport);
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
  proxies.push_back(Line("udp-wrong-password", udp_port, "not-bobs-password", "UDP"));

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

  // A wrong password over either transport: no page, and the server's log says why.
  const std::pair<std::string, std::string> refusals[] = {
      {"wrong-password", "no user key opens the first segment (a stranger, a wrong password"},
      {"udp-wrong-password", "no user key opens the first datagram (a stranger, a wrong password"},
  };
  for (const auto& [line, logged] : refusals) {
    SCOPED_TRACE(line);
    EXPECT_EQ(choose(line), "");
    EXPECT_NE(Shell("curl -s -m 14 -o /dev/null -w '%{size_download}' --socks5-hostname " + proxy +
                    " " + nginx.Url("/file.txt")),
              size);
    EXPECT_FALSE(server.WaitFor(LogHolds(logged), std::chrono::seconds(5)).is_null())
        << "no refusal in the server core's log";
  }
  // A stranger speaking HTTP to the mieru port hears nothing back.
  EXPECT_EQ(Shell("curl -s -m 2 -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                  std::to_string(port) + "/; echo \" $?\""),
            "000 28\n");
  // The listeners still serve after all of them.
  for (const std::string line : {"default", "udp-default"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(choose(line), "");
    EXPECT_EQ(Shell("curl -s -m 20 -o /dev/null -w '%{size_download}' --socks5-hostname " + proxy +
                    " " + nginx.Url("/file.txt")),
              size);
  }
  EXPECT_EQ(client.Call("stopListener"), true);
  EXPECT_EQ(server.Call("stopListener"), true);
}

// DNS over UDP: dig asks the client core's tunnel listener, whose datagrams ride a mieru
// session's UDP association to the server core and on to dnsmasq.
TEST(MieruE2E, DatagramsReachDnsmasqThroughAUdpAssociation) {
  DnsmasqServer dnsmasq("mieru.test", "192.0.2.8");
  ASSERT_TRUE(dnsmasq.Ready());
  const uint16_t dns_port = dnsmasq.Port();

  const uint16_t port = FreePort(), udp_port = FreePort();
  TempDir server_home("mieru-e2e-udp-server");
  CoreClient server(NEROVIK_CORE_PATH);
  ASSERT_TRUE(server.Connected());
  ASSERT_EQ(StartWithConfig(server, server_home.Path(), ServerCore(port, udp_port)), "");
  ASSERT_TRUE(WaitTcpListening(port));

  for (const std::string transport : {"TCP", "UDP"}) {
    SCOPED_TRACE(transport);
    TempDir client_home("mieru-e2e-udp-client-" + transport);
    CoreClient client(NEROVIK_CORE_PATH);
    ASSERT_TRUE(client.Connected());
    const uint16_t mixed = FreePort(), dns_in = FreePort();
    const Json tunnel{{"name", "dns-in"},
                      {"type", "tunnel"},
                      {"listen", "127.0.0.1"},
                      {"port", dns_in},
                      {"network", Json::array({"udp"})},
                      {"target", "127.0.0.1:" + std::to_string(dns_port)}};
    ASSERT_EQ(StartWithConfig(
                  client, client_home.Path(),
                  Json{{"mixed-port", mixed},
                       {"mode", "rule"},
                       {"log-level", "info"},
                       {"proxies", Json::array({Line("mieru", transport == "UDP" ? udp_port : port,
                                                     "bob-password", transport)})},
                       {"listeners", Json::array({tunnel})},
                       {"rule", Json::array({"MATCH,mieru"})}}),
              "");
    ASSERT_TRUE(WaitTcpListening(mixed));
    EXPECT_EQ(DigA(dns_in, "mieru.test"), "192.0.2.8\n");
    EXPECT_EQ(client.Call("stopListener"), true);
  }
  EXPECT_EQ(server.Call("stopListener"), true);
}

// The UDP transport through the seeded lossy relay of the test support, which drops 2 % of the
// datagrams each way between the client core and the server core's UDP listener: a file larger
// than any window arrives byte for byte, on one stream and on three at once.
TEST(MieruE2E, AFileCrossesAUdpPathThatLosesTwoPercentByteForByte) {
  TempDir dir("mieru-e2e-loss");
  std::string file(2 * 1024 * 1024, '\0');
  for (size_t i = 0; i < file.size(); ++i)
    file[i] = static_cast<char>((i * 2654435761u) >> 13);
  dir.Write("file.bin", file);
  NginxServer nginx({.root = dir.Path()});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();

  const uint16_t port = FreePort(), udp_port = FreePort(), relay_port = FreePort();
  TempDir server_home("mieru-e2e-loss-server");
  CoreClient server(NEROVIK_CORE_PATH);
  ASSERT_TRUE(server.Connected());
  ASSERT_EQ(StartWithConfig(server, server_home.Path(), ServerCore(port, udp_port)), "");
  ASSERT_TRUE(WaitTcpListening(port));
  PeerProcess relay(
      {"python3", LOSSY_UDP_RELAY, std::to_string(relay_port), std::to_string(udp_port), "2", "11"},
      {.log_file = dir.File("relay.log"), .env = {}});
  for (int i = 0; i < 200 && dir.Read("relay.log").find("ready") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_NE(dir.Read("relay.log").find("ready"), std::string::npos);

  TempDir client_home("mieru-e2e-loss-client");
  CoreClient client(NEROVIK_CORE_PATH);
  ASSERT_TRUE(client.Connected());
  const uint16_t mixed = FreePort();
  Json lossy = Line("lossy", relay_port, "bob-password", "UDP");
  lossy["multiplexing"] = "MULTIPLEXING_HIGH";
  ASSERT_EQ(
      StartWithConfig(client, client_home.Path(), LinesClientConfig(mixed, Json::array({lossy}))),
      "");
  ASSERT_TRUE(WaitTcpListening(mixed));
  const std::string fetch = "curl -s -m 60 --socks5-hostname 127.0.0.1:" + std::to_string(mixed) +
                            " " + nginx.Url("/file.bin") + " | cmp -s - " + dir.File("file.bin") +
                            " && echo same";
  EXPECT_EQ(Shell(fetch), "same\n");
  EXPECT_EQ(Shell("for i in 1 2 3; do (" + fetch + ") & done; wait"), "same\nsame\nsame\n");
  EXPECT_EQ(client.Call("stopListener"), true);
  relay.Stop();
  const std::string counts = dir.Read("relay.log");
  const size_t at = counts.find("dropped ");
  ASSERT_NE(at, std::string::npos) << counts;
  EXPECT_GT(std::stoi(counts.substr(at + 8)), 0) << "the relay dropped nothing";
  EXPECT_EQ(server.Call("stopListener"), true);
}

}  // namespace
}  // namespace tarsel::listener::mieru
