// Two real NerovikCores: curl through the client core's mixed port reaches nginx through the
// server core's ShadowQUIC listener, with UDP as datagrams and on streams; a line with a wrong
// password reaches nothing while the listener goes on serving; dig reaches dnsmasq through an
// association in either UDP mode. A plain QUIC client at the listener is a visitor: ngtcp2's
// gtlsclient downloads from gtlsserver, the JLS upstream, through it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "bridge/test_client.h"
#include "support/dnsmasq_server.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::listener::shadowquic {
namespace {

using bridge::testing::CoreClient;
using bridge::testing::Json;
using bridge::testing::LinesClientConfig;
using bridge::testing::StartWithConfig;
using nerovik::testing::DigA;
using nerovik::testing::DnsmasqServer;
using nerovik::testing::FindProgram;
using nerovik::testing::FreePort;
using nerovik::testing::NginxServer;
using nerovik::testing::PeerProcess;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;

Json SqServerCore(uint16_t port, uint16_t upstream) {
  const Json listener{
      {"name", "sq-in"},
      {"type", "shadowquic"},
      {"listen", "127.0.0.1"},
      {"port", port},
      {"users", Json::array({Json{{"username", "alice"}, {"password", "alice-secret"}}})},
      {"jls-upstream",
       Json{{"addr", "127.0.0.1:" + std::to_string(upstream)}, {"sni", "sq.test"}}}};
  return Json{{"mode", "rule"},
              {"log-level", "info"},
              {"listeners", Json::array({listener})},
              {"rule", Json::array({"MATCH,DIRECT"})}};
}

Json SqLine(const std::string& name, uint16_t port, bool udp_over_stream,
            const std::string& password = "alice-secret") {
  return Json{{"name", name},        {"type", "shadowquic"}, {"server", "127.0.0.1"},
              {"port", port},        {"sni", "sq.test"},     {"udp", true},
              {"username", "alice"}, {"password", password}, {"udp-over-stream", udp_over_stream}};
}

struct SqServerCoreRun {
  TempDir home{"shadowquic-e2e-server"};
  CoreClient core{NEROVIK_CORE_PATH};
  uint16_t port = FreePort();
  std::string started;
  explicit SqServerCoreRun(uint16_t upstream) {
    started = core.Connected() ? StartWithConfig(core, home.Path(), SqServerCore(port, upstream))
                               : "not connected";
  }
};

TEST(ShadowQuicE2E, CurlReachesNginxThroughTheServerCoresListener) {
  TempDir dir("shadowquic-e2e");
  dir.Write("file.txt", std::string(300 * 1024, 'q'));
  NginxServer nginx({.root = dir.Path()});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();
  SqServerCoreRun server(nginx.Port());
  ASSERT_EQ(server.started, "");

  const Json proxies =
      Json::array({SqLine("datagrams", server.port, false), SqLine("streams", server.port, true),
                   SqLine("wrong-password", server.port, false, "not-it")});
  TempDir client_home("shadowquic-e2e-client");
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
  const std::string curl =
      "curl -s -m 20 -o /dev/null -w '%{size_download}\\n' --socks5-hostname " + proxy + " " +
      nginx.Url("/file.txt");
  for (const char* line : {"datagrams", "streams"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(choose(line), "");
    EXPECT_EQ(Shell("for i in 1 2 3; do " + curl + " & done; wait"),
              size + "\n" + size + "\n" + size + "\n");
  }
  EXPECT_EQ(choose("wrong-password"), "");
  EXPECT_NE(Shell("curl -s -m 12 -o /dev/null -w '%{size_download}' --socks5-hostname " + proxy +
                  " " + nginx.Url("/file.txt")),
            size);
  EXPECT_EQ(choose("datagrams"), "");
  EXPECT_EQ(Shell(curl), size + "\n");
  EXPECT_EQ(client.Call("stopListener"), true);
  EXPECT_EQ(server.core.Call("stopListener"), true);
}

// DNS over UDP: dig asks the client core's tunnel listener, whose datagrams ride a ShadowQUIC
// association to the server core and on to dnsmasq.
TEST(ShadowQuicE2E, DigReachesDnsmasqInBothUdpModes) {
  DnsmasqServer dnsmasq("sq.test", "192.0.2.9");
  ASSERT_TRUE(dnsmasq.Ready());
  const uint16_t dns_port = dnsmasq.Port();
  SqServerCoreRun server(FreePort());
  ASSERT_EQ(server.started, "");

  for (const bool over_stream : {false, true}) {
    SCOPED_TRACE(over_stream ? "streams" : "datagrams");
    TempDir client_home("shadowquic-e2e-udp-client");
    CoreClient client(NEROVIK_CORE_PATH);
    ASSERT_TRUE(client.Connected());
    const uint16_t mixed = FreePort(), dns_in = FreePort();
    const Json tunnel{{"name", "dns-in"},
                      {"type", "tunnel"},
                      {"listen", "127.0.0.1"},
                      {"port", dns_in},
                      {"network", Json::array({"udp"})},
                      {"target", "127.0.0.1:" + std::to_string(dns_port)}};
    ASSERT_EQ(
        StartWithConfig(client, client_home.Path(),
                        Json{{"mixed-port", mixed},
                             {"mode", "rule"},
                             {"log-level", "info"},
                             {"proxies", Json::array({SqLine("sq", server.port, over_stream)})},
                             {"listeners", Json::array({tunnel})},
                             {"rule", Json::array({"MATCH,sq"})}}),
        "");
    ASSERT_TRUE(WaitTcpListening(mixed));
    EXPECT_EQ(DigA(dns_in, "sq.test"), "192.0.2.9\n");
    EXPECT_EQ(client.Call("stopListener"), true);
  }
  EXPECT_EQ(server.core.Call("stopListener"), true);
}

TEST(ShadowQuicE2E, VisitorDownloadsFromTheUpstreamByteExact) {
  if (FindProgram("gtlsserver").empty() || FindProgram("gtlsclient").empty())
    GTEST_SKIP() << "ngtcp2's examples are not installed";
  TempDir site("shadowquic-e2e-site");
  Shell(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
      "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout " +
      site.File("key.pem") + " -out " + site.File("cert.pem") + " 2>/dev/null");
  std::string file(700 * 1024, '\0');
  std::mt19937 rng(3);
  for (auto& c : file)
    c = static_cast<char>(rng());
  site.Write("file.bin", file);
  const uint16_t site_port = FreePort();
  PeerProcess upstream({"gtlsserver", "-q", "-d", site.Path(), "127.0.0.1",
                        std::to_string(site_port), site.File("key.pem"), site.File("cert.pem")},
                       {.log_file = site.File("server.log"), .env = {}});
  ASSERT_TRUE(upstream.Started());
  // UDP has no listening state to wait for; the server binds before it reads its files.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  SqServerCoreRun server(site_port);
  ASSERT_EQ(server.started, "");

  TempDir out("shadowquic-e2e-visitor");
  const std::string port = std::to_string(server.port);
  PeerProcess visitor(
      {"gtlsclient", "-q", "--exit-on-all-streams-close", "--download=" + out.Path(),
       "--timeout=10s", "127.0.0.1", port, "https://localhost:" + port + "/file.bin"},
      {.log_file = out.File("client.log"), .env = {}});
  ASSERT_TRUE(visitor.Started());
  for (int i = 0; i < 300 && visitor.Running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string got = out.Read("file.bin");
  const std::string log = out.Read("client.log");
  ASSERT_EQ(got.size(), file.size()) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  EXPECT_TRUE(got == file);
  EXPECT_EQ(server.core.Call("stopListener"), true);
}

}  // namespace
}  // namespace tarsel::listener::shadowquic
