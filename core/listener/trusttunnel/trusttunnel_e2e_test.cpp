// Two real NerovikCores: curl through the client core's mixed port reaches nginx through the
// server core's TrustTunnel listener over HTTP/2 and over HTTP/3, dig reaches dnsmasq over a
// "_udp2" stream, and a line with a wrong password gets nothing while the listener goes on
// serving.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge/test_client.h"
#include "support/dnsmasq_server.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::listener::trusttunnel {
namespace {

using bridge::testing::CoreClient;
using bridge::testing::Json;
using bridge::testing::LinesClientConfig;
using bridge::testing::StartWithConfig;
using nerovik::testing::DigA;
using nerovik::testing::DnsmasqServer;
using nerovik::testing::FreePort;
using nerovik::testing::NginxServer;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;

constexpr char kServerName[] = "tt-e2e.nerovik.test";

// The server core: a TrustTunnel listener with a fresh self-signed certificate in `home`,
// serving HTTP/1.1 and HTTP/2 on the TCP port and HTTP/3 on the UDP port of the same number.
Json TrustTunnelServerCore(const TempDir& home, uint16_t port) {
  Shell(
      std::string("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 ") +
      "-subj /CN=" + kServerName + " -addext subjectAltName=DNS:" + kServerName + " -keyout " +
      home.File("key.pem") + " -out " + home.File("cert.pem") + " 2>/dev/null");
  const Json listener{
      {"name", "tt-in"},
      {"type", "trusttunnel"},
      {"listen", "127.0.0.1"},
      {"port", port},
      {"users", Json::array({Json{{"username", "alice"}, {"password", "alice-password"}},
                             Json{{"username", "bob"}, {"password", "bob-password"}}})},
      {"certificate", home.File("cert.pem")},
      {"private-key", home.File("key.pem")},
      {"network", Json::array({"tcp", "udp"})}};
  return Json{{"mode", "rule"},
              {"log-level", "info"},
              {"listeners", Json::array({listener})},
              {"rule", Json::array({"MATCH,DIRECT"})}};
}

// A line over HTTP/3 with `quic`, else over HTTP/2.
Json TrustTunnelLine(const std::string& name, uint16_t port, bool quic,
                     const std::string& password = "bob-password") {
  return Json{{"name", name},       {"type", "trusttunnel"},    {"server", "127.0.0.1"},
              {"port", port},       {"username", "bob"},        {"password", password},
              {"sni", kServerName}, {"skip-cert-verify", true}, {"udp", true},
              {"quic", quic}};
}

// The parameter: HTTP/3 (true) or HTTP/2.
class TrustTunnelE2E : public testing::TestWithParam<bool> {};

TEST_P(TrustTunnelE2E, CurlReachesNginxThroughTheServerCoresListener) {
  const bool quic = GetParam();
  TempDir dir("tt-e2e");
  dir.Write("file.txt", std::string(300 * 1024, 't'));
  NginxServer nginx({.root = dir.Path()});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();

  const uint16_t port = FreePort();
  TempDir server_home("tt-e2e-server");
  CoreClient server(NEROVIK_CORE_PATH);
  ASSERT_TRUE(server.Connected());
  ASSERT_EQ(StartWithConfig(server, server_home.Path(), TrustTunnelServerCore(server_home, port)),
            "");
  ASSERT_TRUE(WaitTcpListening(port));

  TempDir client_home("tt-e2e-client");
  CoreClient client(NEROVIK_CORE_PATH);
  ASSERT_TRUE(client.Connected());
  const uint16_t mixed = FreePort();
  const Json proxies = Json::array({TrustTunnelLine("good", port, quic),
                                    TrustTunnelLine("wrong-password", port, quic, "not-bobs")});
  ASSERT_EQ(StartWithConfig(client, client_home.Path(), LinesClientConfig(mixed, proxies)), "");
  ASSERT_TRUE(WaitTcpListening(mixed));
  const std::string proxy = "127.0.0.1:" + std::to_string(mixed);
  auto choose = [&](const std::string& name) {
    return client.Call("changeProxy", Json{{"group-name", "Lines"}, {"proxy-name", name}}.dump())
        .get<std::string>();
  };
  const std::string size = std::to_string(300 * 1024);
  const std::string socks =
      "curl -s -m 20 -o /dev/null -w '%{size_download}\\n' --socks5-hostname " + proxy + " " +
      nginx.Url("/file.txt");
  // Three at once share the pool's first connection.
  EXPECT_EQ(Shell("for i in 1 2 3; do " + socks + " & done; wait"),
            size + "\n" + size + "\n" + size + "\n");
  EXPECT_EQ(Shell("curl -s -m 20 -o /dev/null -w '%{size_download}' -x http://" + proxy + " " +
                  nginx.Url("/file.txt")),
            size);

  EXPECT_EQ(choose("wrong-password"), "");
  EXPECT_EQ(Shell("curl -s -m 10 -o /dev/null -w '%{size_download}' --socks5-hostname " + proxy +
                  " " + nginx.Url("/file.txt")),
            "0");
  EXPECT_EQ(choose("good"), "");
  EXPECT_EQ(Shell(socks), size + "\n");
  EXPECT_EQ(client.Call("stopListener"), true);
  EXPECT_EQ(server.Call("stopListener"), true);
}

// DNS over UDP: dig asks the client core's tunnel listener, whose datagrams ride one "_udp2"
// stream to the server core and on to dnsmasq.
TEST_P(TrustTunnelE2E, DigReachesDnsmasqOverTheUdpStream) {
  const bool quic = GetParam();
  DnsmasqServer dnsmasq("tt.test", "192.0.2.9");
  ASSERT_TRUE(dnsmasq.Ready());
  const uint16_t dns_port = dnsmasq.Port();

  const uint16_t port = FreePort();
  TempDir server_home("tt-e2e-udp-server");
  CoreClient server(NEROVIK_CORE_PATH);
  ASSERT_TRUE(server.Connected());
  ASSERT_EQ(StartWithConfig(server, server_home.Path(), TrustTunnelServerCore(server_home, port)),
            "");
  ASSERT_TRUE(WaitTcpListening(port));

  TempDir client_home("tt-e2e-udp-client");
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
                                 {"proxies", Json::array({TrustTunnelLine("tt", port, quic)})},
                                 {"listeners", Json::array({tunnel})},
                                 {"rule", Json::array({"MATCH,tt"})}}),
            "");
  ASSERT_TRUE(WaitTcpListening(mixed));
  EXPECT_EQ(DigA(dns_in, "tt.test"), "192.0.2.9\n");
  EXPECT_EQ(client.Call("stopListener"), true);
  EXPECT_EQ(server.Call("stopListener"), true);
}

INSTANTIATE_TEST_SUITE_P(Http, TrustTunnelE2E, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "h3" : "h2");
                         });

}  // namespace
}  // namespace tarsel::listener::trusttunnel
