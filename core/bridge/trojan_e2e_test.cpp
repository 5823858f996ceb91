// The real NerovikCore with one "trojan" line per kind of server: curl through its mixed port
// downloads a file from nginx byte-exact, and dig through its UDP tunnel listener gets
// dnsmasq's answer. The servers: Debian's trojan and v2ray's Trojan inbound over TLS, v2ray's
// over WebSocket with TLS, and a second NerovikCore's Trojan listener over WebSocket with early
// data and over gRPC.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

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
using nerovik::testing::PeerProcess;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;
using testing::CoreClient;
using testing::Json;
using testing::LinesClientConfig;
using testing::StartWithConfig;

constexpr char kTrojanPassword[] = "trojan-e2e-secret";
constexpr char kTrojanServerName[] = "trojan-e2e.nerovik.test";

TEST(TrojanE2E, CurlAndDigThroughEveryKindOfServer) {
  TempDir dir("trojan-e2e");
  std::string file(300 * 1024, 0);
  std::mt19937 rng(46);
  for (char& ch : file)
    ch = static_cast<char>(rng());
  dir.Write("file", file);
  NginxServer nginx({.root = dir.Path()});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();
  Shell(std::string("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ") +
        "-days 1 -subj /CN=" + kTrojanServerName +
        " -addext subjectAltName=DNS:" + kTrojanServerName + " -keyout " + dir.File("key.pem") +
        " -out " + dir.File("cert.pem") + " 2>/dev/null");

  DnsmasqServer dnsmasq("trojan.test", "192.0.2.46");
  ASSERT_TRUE(dnsmasq.Ready());
  const uint16_t dns_port = dnsmasq.Port();

  // Debian's trojan server; the destination of each request is its own.
  const uint16_t trojan_port = FreePort();
  const Json trojan_config{
      {"run_type", "server"},
      {"local_addr", "127.0.0.1"},
      {"local_port", trojan_port},
      {"remote_addr", "127.0.0.1"},
      {"remote_port", nginx.Port()},
      {"password", Json::array({kTrojanPassword})},
      {"log_level", 1},
      {"ssl",
       {{"cert", dir.File("cert.pem")}, {"key", dir.File("key.pem")}, {"alpn", {"http/1.1"}}}}};
  PeerProcess trojan({"trojan", "-c", dir.Write("trojan.json", trojan_config.dump())},
                     {.log_file = dir.File("trojan.log"), .env = {}});
  ASSERT_TRUE(trojan.WaitListening(trojan_port)) << dir.Read("trojan.log");

  // v2ray with two Trojan inbounds: TLS, and WebSocket with TLS.
  const uint16_t v2ray_tls = FreePort(), v2ray_ws = FreePort();
  const Json tls_settings{{"certificates", Json::array({{{"certificateFile", dir.File("cert.pem")},
                                                         {"keyFile", dir.File("key.pem")}}})}};
  auto v2ray_inbound = [&](uint16_t port, Json stream) {
    stream["security"] = "tls";
    stream["tlsSettings"] = tls_settings;
    return Json{{"listen", "127.0.0.1"},
                {"port", port},
                {"protocol", "trojan"},
                {"settings", {{"clients", Json::array({{{"password", kTrojanPassword}}})}}},
                {"streamSettings", stream}};
  };
  const Json v2ray_config{
      {"log", {{"loglevel", "warning"}}},
      {"inbounds", Json::array({v2ray_inbound(v2ray_tls, {{"network", "tcp"}}),
                                v2ray_inbound(v2ray_ws, {{"network", "ws"},
                                                         {"wsSettings", {{"path", "/tj"}}}})})},
      {"outbounds", Json::array({{{"protocol", "freedom"}}})}};
  PeerProcess v2ray({"v2ray", "-config", dir.Write("v2ray.json", v2ray_config.dump())},
                    {.log_file = dir.File("v2ray.log"), .env = {}});
  ASSERT_TRUE(v2ray.WaitListening(v2ray_tls) && v2ray.WaitListening(v2ray_ws))
      << dir.Read("v2ray.log");

  // The server core: one Trojan listener serving the WebSocket path and the gRPC service.
  const uint16_t core_port = FreePort();
  TempDir server_home("trojan-e2e-server");
  CoreClient server(NEROVIK_CORE_PATH);
  ASSERT_TRUE(server.Connected());
  const Json listener{
      {"name", "tj-in"},
      {"type", "trojan"},
      {"listen", "127.0.0.1"},
      {"port", core_port},
      {"users", Json::array({{{"username", "e2e"}, {"password", kTrojanPassword}}})},
      {"ws-path", "/tj"},
      {"grpc-service-name", "tj.Tunnel"},
      // PEM text: paths would have to lie under the core's home directory.
      {"certificate", dir.Read("cert.pem")},
      {"private-key", dir.Read("key.pem")}};
  ASSERT_EQ(StartWithConfig(server, server_home.Path(),
                            Json{{"mode", "rule"},
                                 {"log-level", "info"},
                                 {"listeners", Json::array({listener})},
                                 {"rule", Json::array({"MATCH,DIRECT"})}}),
            "");
  ASSERT_TRUE(WaitTcpListening(core_port));

  auto line = [](const std::string& name, uint16_t port, Json extra) {
    Json proxy{{"name", name},
               {"type", "trojan"},
               {"server", "127.0.0.1"},
               {"port", port},
               {"password", kTrojanPassword},
               {"sni", kTrojanServerName},
               {"skip-cert-verify", true},
               {"udp", true}};
    proxy.update(extra);
    return proxy;
  };
  const Json proxies = Json::array({
      line("trojan tls", trojan_port, Json::object()),
      line("v2ray tls", v2ray_tls, Json::object()),
      line("v2ray ws", v2ray_ws, {{"network", "ws"}, {"ws-opts", {{"path", "/tj"}}}}),
      line("core ws early data", core_port,
           {{"network", "ws"}, {"ws-opts", {{"path", "/tj?ed=2048"}}}}),
      line("core grpc", core_port,
           {{"network", "grpc"}, {"grpc-opts", {{"grpc-service-name", "tj.Tunnel"}}}}),
  });

  TempDir client_home("trojan-e2e-client");
  CoreClient client(NEROVIK_CORE_PATH);
  ASSERT_TRUE(client.Connected());
  const uint16_t mixed = FreePort(), dns_in = FreePort();
  Json client_config = LinesClientConfig(mixed, proxies);
  client_config["listeners"] = Json::array({{{"name", "dns-in"},
                                             {"type", "tunnel"},
                                             {"listen", "127.0.0.1"},
                                             {"port", dns_in},
                                             {"network", Json::array({"udp"})},
                                             {"target", "127.0.0.1:" + std::to_string(dns_port)}}});
  ASSERT_EQ(StartWithConfig(client, client_home.Path(), client_config), "");
  ASSERT_TRUE(WaitTcpListening(mixed));

  for (const Json& proxy : proxies) {
    const std::string name = proxy["name"];
    SCOPED_TRACE(name);
    EXPECT_EQ(client.Call("changeProxy", Json{{"group-name", "Lines"}, {"proxy-name", name}}.dump())
                  .get<std::string>(),
              "");
    std::remove(dir.File("got").c_str());
    Shell("curl -s -m 20 --socks5-hostname 127.0.0.1:" + std::to_string(mixed) + " -o " +
          dir.File("got") + " " + nginx.Url("/file"));
    const std::string got = dir.Read("got");
    EXPECT_EQ(got.size(), file.size());
    EXPECT_TRUE(got == file) << "downloaded bytes differ";
    EXPECT_EQ(DigA(dns_in, "trojan.test"), "192.0.2.46\n");
  }
  EXPECT_EQ(client.Call("stopListener"), true);
  EXPECT_EQ(server.Call("stopListener"), true);
}

}  // namespace
}  // namespace tarsel::bridge
