// Two real NerovikCores over mekya: curl through the client core's mixed port reaches nginx
// through the server core's VMess listener with "mekya-config", its mKCP datagrams carried in
// HTTP/2 in clear text, HTTP/2 over TLS, HTTP/1.1 over TLS, and through nginx in front (TLS,
// HTTP/2 or HTTP/1.1 to nginx, HTTP/1.1 without buffering from nginx to the core); and DNS over
// a VMess UDP stream on the same transport.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge/test_client.h"
#include "support/dnsmasq_server.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/self_signed_certificate.h"
#include "support/temp_dir.h"

namespace tarsel::listener::vmess {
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
using nerovik::testing::WriteSelfSignedCertificate;

constexpr char kUUID[] = "6f1c2e4a-8b3d-4c5e-9f7a-1b2c3d4e5f60";
constexpr char kSeed[] = "mekya-e2e-seed";

Json MekyaListener(const std::string& name, uint16_t port) {
  return Json{{"name", name},
              {"type", "vmess"},
              {"listen", "127.0.0.1"},
              {"port", port},
              {"users", Json::array({{{"username", "u"}, {"uuid", kUUID}, {"alterId", 0}}})},
              {"mekya-config",
               {{"enable", true},
                {"max-write-duration-ms", 50},
                {"packet-writing-buffer", 1024},
                {"kcp", {{"seed", kSeed}}}}}};
}

Json MekyaLine(const std::string& name, uint16_t port, bool tls,
               std::vector<std::string> alpn = {}) {
  Json line{{"name", name},
            {"type", "vmess"},
            {"server", "127.0.0.1"},
            {"port", port},
            {"uuid", kUUID},
            {"alterId", 0},
            {"cipher", "aes-128-gcm"},
            {"network", "mekya"},
            {"mekya-opts",
             {{"url", "https://mekya.test/t"},
              {"polling-interval-initial", 50},
              {"max-write-delay", 2},
              {"kcp", {{"seed", kSeed}}}}}};
  if (tls) {
    line["tls"] = true;
    line["skip-cert-verify"] = true;
    line["servername"] = "localhost";
  }
  if (!alpn.empty()) line["alpn"] = alpn;
  return line;
}

TEST(MekyaE2E, CurlReachesNginxOverEveryHttpCarrier) {
  TempDir dir("mekya-e2e");
  dir.Write("file.txt", std::string(300 * 1024, 'k'));
  NginxServer target({.root = dir.Path()});
  ASSERT_TRUE(target.Ready()) << target.ErrorLog();

  TempDir pki("mekya-e2e-pki");
  WriteSelfSignedCertificate(pki);
  const uint16_t clear_port = FreePort();
  const uint16_t tls_port = FreePort();
  Json secured = MekyaListener("mekya-tls", tls_port);
  secured["certificate"] = pki.Read("tls.crt");
  secured["private-key"] = pki.Read("tls.key");
  TempDir server_home("mekya-e2e-server");
  CoreClient server(NEROVIK_CORE_PATH);
  ASSERT_TRUE(server.Connected());
  ASSERT_EQ(StartWithConfig(server, server_home.Path(),
                            Json{{"mode", "rule"},
                                 {"log-level", "info"},
                                 {"listeners",
                                  Json::array({MekyaListener("mekya-clear", clear_port), secured})},
                                 {"rule", Json::array({"MATCH,DIRECT"})}}),
            "");
  ASSERT_TRUE(WaitTcpListening(clear_port));
  ASSERT_TRUE(WaitTcpListening(tls_port));

  // nginx in front: TLS (HTTP/2 or HTTP/1.1) from the client, HTTP/1.1 to the core's clear
  // port, the bodies passed on as they come.
  const std::string upstream = "127.0.0.1:" + std::to_string(clear_port);
  NginxServer front({.locations = "location / { proxy_pass http://" + upstream +
                                  "; proxy_http_version 1.1; proxy_set_header Connection \"\";"
                                  " proxy_buffering off; proxy_request_buffering off;"
                                  " proxy_read_timeout 60s; }",
                     .certificate = pki.File("tls.crt"),
                     .key = pki.File("tls.key"),
                     .http2 = true});
  ASSERT_TRUE(front.Ready()) << front.ErrorLog();

  struct Case {
    std::string name;
    Json line;
  };
  const std::vector<Case> cases = {
      {"h2c", MekyaLine("h2c", clear_port, false)},
      {"h2", MekyaLine("h2", tls_port, true)},
      {"http/1.1", MekyaLine("http/1.1", tls_port, true, {"http/1.1"})},
      {"nginx h2", MekyaLine("nginx h2", front.TlsPort(), true)},
      {"nginx http/1.1", MekyaLine("nginx http/1.1", front.TlsPort(), true, {"http/1.1"})},
  };
  Json proxies = Json::array();
  for (const Case& c : cases)
    proxies.push_back(c.line);

  TempDir client_home("mekya-e2e-client");
  CoreClient client(NEROVIK_CORE_PATH);
  ASSERT_TRUE(client.Connected());
  const uint16_t mixed = FreePort();
  ASSERT_EQ(StartWithConfig(client, client_home.Path(), LinesClientConfig(mixed, proxies)), "");
  ASSERT_TRUE(WaitTcpListening(mixed));
  const std::string proxy = "127.0.0.1:" + std::to_string(mixed);
  const std::string size = std::to_string(300 * 1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        client.Call("changeProxy", Json{{"group-name", "Lines"}, {"proxy-name", c.name}}.dump())
            .get<std::string>(),
        "");
    const std::string curl = "curl -s -m 30 -o /dev/null -w '%{size_download}\\n' ";
    // Two at once: two sessions share the client's HTTP connections.
    EXPECT_EQ(Shell("for i in 1 2; do " + curl + "--socks5-hostname " + proxy + " " +
                    target.Url("/file.txt") + " & done; wait"),
              size + "\n" + size + "\n");
    EXPECT_EQ(Shell(curl + "-x http://" + proxy + " " + target.Url("/file.txt")), size + "\n");
  }
  EXPECT_EQ(client.Call("stopListener"), true);
  EXPECT_EQ(server.Call("stopListener"), true);
}

// DNS over UDP: dig asks the client core's tunnel listener, whose datagrams travel as a VMess
// UDP stream over mekya to the server core and on to dnsmasq.
TEST(MekyaE2E, DatagramsReachDnsmasq) {
  DnsmasqServer dnsmasq("mekya.test", "192.0.2.9");
  ASSERT_TRUE(dnsmasq.Ready());
  const uint16_t dns_port = dnsmasq.Port();

  const uint16_t port = FreePort();
  TempDir server_home("mekya-e2e-udp-server");
  CoreClient server(NEROVIK_CORE_PATH);
  ASSERT_TRUE(server.Connected());
  ASSERT_EQ(StartWithConfig(server, server_home.Path(),
                            Json{{"mode", "rule"},
                                 {"log-level", "info"},
                                 {"listeners", Json::array({MekyaListener("mekya-in", port)})},
                                 {"rule", Json::array({"MATCH,DIRECT"})}}),
            "");
  ASSERT_TRUE(WaitTcpListening(port));

  TempDir client_home("mekya-e2e-udp-client");
  CoreClient client(NEROVIK_CORE_PATH);
  ASSERT_TRUE(client.Connected());
  const uint16_t mixed = FreePort(), dns_in = FreePort();
  const Json tunnel{{"name", "dns-in"},
                    {"type", "tunnel"},
                    {"listen", "127.0.0.1"},
                    {"port", dns_in},
                    {"network", Json::array({"udp"})},
                    {"target", "127.0.0.1:" + std::to_string(dns_port)}};
  Json line = MekyaLine("mekya", port, false);
  line["udp"] = true;
  ASSERT_EQ(StartWithConfig(client, client_home.Path(),
                            Json{{"mixed-port", mixed},
                                 {"mode", "rule"},
                                 {"log-level", "info"},
                                 {"proxies", Json::array({line})},
                                 {"listeners", Json::array({tunnel})},
                                 {"rule", Json::array({"MATCH,mekya"})}}),
            "");
  ASSERT_TRUE(WaitTcpListening(mixed));
  EXPECT_EQ(DigA(dns_in, "mekya.test"), "192.0.2.9\n");
  EXPECT_EQ(client.Call("stopListener"), true);
  EXPECT_EQ(server.Call("stopListener"), true);
}

}  // namespace
}  // namespace tarsel::listener::vmess
