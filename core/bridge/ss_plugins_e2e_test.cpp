// The real NerovikCore with Shadowsocks lines dressed by plug-ins: curl through the mixed port
// reaches nginx through ss-server behind obfs-server (http, tls), behind v2ray-plugin's server
// (WebSocket, with TLS; its multiplexer on) and behind kcptun-server, and through v2ray's
// Shadowsocks inbound over WebSocket (with TLS; no multiplexer, v2ray-plugin and gost-plugin
// lines), each line chosen in turn in one selector group.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tuple>

#include "bridge/test_client.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::bridge {
namespace {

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

constexpr char kPluginPassword[] = "plugin-e2e-secret";

TEST(SsPluginsE2E, CurlThroughTheMixedPortReachesNginxThroughEachPlugin) {
  TempDir dir("ss-plugins-e2e");
  dir.Write("file.txt", std::string(300 * 1024, 'p'));
  NginxServer nginx({.root = dir.Path()});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();
  Shell(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
      "-subj /CN=ws.example.com -addext subjectAltName=DNS:ws.example.com -keyout '" +
      dir.File("ws.key") + "' -out '" + dir.File("ws.crt") + "' 2>/dev/null");

  struct Line {
    std::string name, plugin, server_opts;
    Json opts;
  };
  const std::vector<Line> lines = {
      {"obfs-http", "obfs-server", "obfs=http", Json{{"mode", "http"}, {"host", "a.example.com"}}},
      {"obfs-tls", "obfs-server", "obfs=tls", Json{{"mode", "tls"}, {"host", "a.example.com"}}},
      {"ws", "ss-v2ray-plugin", "server;path=/ws",
       Json{{"mode", "websocket"}, {"path", "/ws"}, {"host", "ws.example.com"}}},
      {"ws-tls", "ss-v2ray-plugin",
       "server;tls;host=ws.example.com;path=/ws;cert=" + dir.File("ws.crt") +
           ";key=" + dir.File("ws.key"),
       Json{{"mode", "websocket"},
            {"path", "/ws"},
            {"host", "ws.example.com"},
            {"tls", true},
            {"skip-cert-verify", true}}},
  };
  std::vector<PeerProcess> servers;
  Json proxies = Json::array();
  std::vector<std::string> names;
  for (const auto& line : lines) {
    names.push_back(line.name);
    const uint16_t port = FreePort();
    servers.emplace_back(std::vector<std::string>{
        "ss-server", "-s", "127.0.0.1", "-p", std::to_string(port), "-k", kPluginPassword, "-m",
        "aes-256-gcm", "--plugin", line.plugin, "--plugin-opts", line.server_opts});
    ASSERT_TRUE(WaitTcpListening(port)) << line.name;
    proxies.push_back(Json{{"name", line.name},
                           {"type", "ss"},
                           {"server", "127.0.0.1"},
                           {"port", port},
                           {"cipher", "aes-256-gcm"},
                           {"password", kPluginPassword},
                           {"plugin", line.name.starts_with("obfs") ? "obfs" : "v2ray-plugin"},
                           {"plugin-opts", line.opts}});
  }

  // v2ray 4.34: one Shadowsocks inbound over WebSocket, one over WebSocket and TLS.
  const uint16_t v2ray_ws = FreePort(), v2ray_wss = FreePort();
  const Json tls = {
      {"security", "tls"},
      {"tlsSettings",
       {{"certificates",
         {{{"certificateFile", dir.File("ws.crt")}, {"keyFile", dir.File("ws.key")}}}}}}};
  auto inbound = [](uint16_t port, const Json& security) {
    Json stream = {{"network", "ws"}, {"wsSettings", {{"path", "/v2"}}}};
    stream.update(security);
    return Json{{"listen", "127.0.0.1"},
                {"port", port},
                {"protocol", "shadowsocks"},
                {"settings", {{"method", "aes-256-gcm"}, {"password", kPluginPassword}}},
                {"streamSettings", stream}};
  };
  const Json v2ray_config = {
      {"log", {{"loglevel", "warning"}}},
      {"inbounds", {inbound(v2ray_ws, Json::object()), inbound(v2ray_wss, tls)}},
      {"outbounds", {{{"protocol", "freedom"}}}}};
  servers.emplace_back(
      std::vector<std::string>{"v2ray", "-config", dir.Write("v2ray.json", v2ray_config.dump())},
      nerovik::testing::PeerOptions{.log_file = dir.File("v2ray.log"), .env = {}});
  ASSERT_TRUE(WaitTcpListening(v2ray_ws) && WaitTcpListening(v2ray_wss)) << dir.Read("v2ray.log");
  const Json ws_opts = {
      {"mode", "websocket"}, {"path", "/v2"}, {"host", "ws.example.com"}, {"mux", false}};
  Json wss_opts = ws_opts;
  wss_opts.update(Json{{"tls", true}, {"skip-cert-verify", true}});
  for (const auto& [name, plugin, port, opts] :
       {std::tuple{"v2ray-ws", "v2ray-plugin", v2ray_ws, ws_opts},
        std::tuple{"v2ray-ws-tls", "v2ray-plugin", v2ray_wss, wss_opts},
        std::tuple{"gost-ws-tls", "gost-plugin", v2ray_wss, wss_opts}}) {
    names.push_back(name);
    proxies.push_back(Json{{"name", name},
                           {"type", "ss"},
                           {"server", "127.0.0.1"},
                           {"port", port},
                           {"cipher", "aes-256-gcm"},
                           {"password", kPluginPassword},
                           {"plugin", plugin},
                           {"plugin-opts", opts}});
  }

  // kcptun-server (UDP) in front of a plain ss-server.
  const uint16_t ss_port = FreePort(), kcp_port = FreePort();
  servers.emplace_back(std::vector<std::string>{"ss-server", "-s", "127.0.0.1", "-p",
                                                std::to_string(ss_port), "-k", kPluginPassword,
                                                "-m", "aes-256-gcm"});
  ASSERT_TRUE(WaitTcpListening(ss_port));
  servers.emplace_back(std::vector<std::string>{
      "kcptun-server", "--listen", "127.0.0.1:" + std::to_string(kcp_port), "--target",
      "127.0.0.1:" + std::to_string(ss_port), "--key", kPluginPassword, "--crypt", "salsa20",
      "--mode", "fast2", "--smuxver", "2", "--quiet"});
  ASSERT_TRUE(servers.back().Started());
  names.push_back("kcptun");
  proxies.push_back(
      Json{{"name", "kcptun"},
           {"type", "ss"},
           {"server", "127.0.0.1"},
           {"port", kcp_port},
           {"cipher", "aes-256-gcm"},
           {"password", kPluginPassword},
           {"plugin", "kcptun"},
           {"plugin-opts",
            {{"key", kPluginPassword}, {"crypt", "salsa20"}, {"mode", "fast2"}, {"smuxver", 2}}}});

  TempDir home("ss-plugins-e2e-home");
  CoreClient core(NEROVIK_CORE_PATH);
  ASSERT_TRUE(core.Connected());
  const uint16_t mixed = FreePort();
  ASSERT_EQ(StartWithConfig(core, home.Path(), LinesClientConfig(mixed, proxies)), "");
  ASSERT_TRUE(WaitTcpListening(mixed));
  const std::string proxy = "127.0.0.1:" + std::to_string(mixed);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(core.Call("changeProxy", Json{{"group-name", "Lines"}, {"proxy-name", name}}.dump())
                  .get<std::string>(),
              "");
    EXPECT_EQ(Shell("curl -s -m 15 -o /dev/null -w '%{size_download}' --socks5-hostname " + proxy +
                    " " + nginx.Url("/file.txt")),
              std::to_string(300 * 1024));
    EXPECT_EQ(Shell("curl -s -m 15 -o /dev/null -w '%{size_download}' -x http://" + proxy + " " +
                    nginx.Url("/file.txt")),
              std::to_string(300 * 1024));
  }
  EXPECT_EQ(core.Call("stopListener"), true);
}

}  // namespace
}  // namespace tarsel::bridge
