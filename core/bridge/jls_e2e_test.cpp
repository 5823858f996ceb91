// Two real NerovikCores with nginx as the JLS real site: curl through the client core's mixed
// port reaches nginx through the server core's Trojan, VLESS, VMess and Shadowsocks listeners
// behind "jls-config" ("jls-opts" on the Trojan, VLESS and VMess lines, the "jls" plug-in on the
// Shadowsocks one). A line with the wrong JLS password carries nothing, and `curl https://` at each
// port gets the site's own page, byte for byte, under the site's verified certificate.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/test_client.h"
#include "support/nginx_server.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::bridge {
namespace {

using nerovik::testing::FreePort;
using nerovik::testing::NginxServer;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;
using testing::CoreClient;
using testing::Json;
using testing::LinesClientConfig;
using testing::StartWithConfig;

constexpr char kJlsSite[] = "site.jls-e2e.test";
constexpr char kJlsUser[] = "jls-e2e-user";
constexpr char kJlsPassword[] = "jls-e2e-layer";
constexpr char kJlsInnerPassword[] = "jls-e2e-inner";
constexpr char kJlsUUID[] = "5a3a6f0e-5f7a-4a39-9d8b-0f9e1c2d3b4a";
constexpr size_t kJlsFileSize = 300 * 1024;

Json JlsLayer(uint16_t site_port) {
  return Json{{"enable", true},
              {"users", Json::array({Json{{"username", "someone"}, {"password", "another-one"}},
                                     Json{{"username", kJlsUser}, {"password", kJlsPassword}}})},
              {"sni", kJlsSite},
              {"dest", "127.0.0.1:" + std::to_string(site_port)}};
}

TEST(JLSE2E, CurlThroughTheClientCoreReachesNginxVisitorsGetTheSite) {
  TempDir dir("jls-e2e");
  dir.Write("file.txt", std::string(kJlsFileSize, 'j'));
  std::string page;
  for (int i = 0; i < 2000; ++i)
    page += "line " + std::to_string(i * 7919 % 10007) + " of the site's own page\n";
  dir.Write("index.html", page);
  Shell(std::string("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ") +
        "-days 1 -subj /CN=" + kJlsSite + " -addext subjectAltName=DNS:" + kJlsSite + " -keyout '" +
        dir.File("site.key") + "' -out '" + dir.File("site.crt") + "' 2>/dev/null");
  NginxServer nginx({.root = dir.Path(),
                     .locations = "ssl_protocols TLSv1.2 TLSv1.3;",
                     .certificate = dir.File("site.crt"),
                     .key = dir.File("site.key"),
                     .http2 = true});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();

  const Json jls_opts{{"username", kJlsUser}, {"password", kJlsPassword}};
  const uint16_t trojan_port = FreePort();
  const uint16_t vless_port = FreePort();
  const uint16_t vmess_port = FreePort();
  const uint16_t ss_port = FreePort();
  const Json listeners = Json::array({
      Json{{"name", "in-trojan"},
           {"type", "trojan"},
           {"listen", "127.0.0.1"},
           {"port", trojan_port},
           {"users", Json::array({Json{{"username", "alice"}, {"password", kJlsInnerPassword}}})},
           {"jls-config", JlsLayer(nginx.TlsPort())}},
      Json{{"name", "in-vless"},
           {"type", "vless"},
           {"listen", "127.0.0.1"},
           {"port", vless_port},
           {"users", Json::array({Json{{"username", "bob"}, {"uuid", kJlsUUID}}})},
           {"jls-config", JlsLayer(nginx.TlsPort())}},
      Json{{"name", "in-vmess"},
           {"type", "vmess"},
           {"listen", "127.0.0.1"},
           {"port", vmess_port},
           {"users", Json::array({Json{{"username", "carol"}, {"uuid", kJlsUUID}}})},
           {"jls-config", JlsLayer(nginx.TlsPort())}},
      Json{{"name", "in-ss"},
           {"type", "shadowsocks"},
           {"listen", "127.0.0.1"},
           {"port", ss_port},
           {"cipher", "aes-128-gcm"},
           {"password", kJlsInnerPassword},
           {"jls-config", JlsLayer(nginx.TlsPort())}},
  });

  struct Line {
    std::string name;
    Json proxy;
    bool carries;
  };
  const auto trojan = [&](const std::string& name, const Json& opts) {
    return Json{{"name", name},
                {"type", "trojan"},
                {"server", "127.0.0.1"},
                {"port", trojan_port},
                {"password", kJlsInnerPassword},
                {"sni", kJlsSite},
                {"client-fingerprint", "chrome"},
                {"jls-opts", opts}};
  };
  const std::vector<Line> lines = {
      {"trojan", trojan("trojan", jls_opts), true},
      {"trojan, wrong JLS password",
       trojan("trojan, wrong JLS password",
              Json{{"username", kJlsUser}, {"password", "not-the-password"}}),
       false},
      {"vless",
       Json{{"name", "vless"},
            {"type", "vless"},
            {"server", "127.0.0.1"},
            {"port", vless_port},
            {"uuid", kJlsUUID},
            {"tls", true},
            {"servername", kJlsSite},
            {"jls-opts", jls_opts}},
       true},
      {"vmess",
       Json{{"name", "vmess"},
            {"type", "vmess"},
            {"server", "127.0.0.1"},
            {"port", vmess_port},
            {"uuid", kJlsUUID},
            {"alterId", 0},
            {"cipher", "auto"},
            {"tls", true},
            {"servername", kJlsSite},
            {"jls-opts", jls_opts}},
       true},
      {"ss",
       Json{{"name", "ss"},
            {"type", "ss"},
            {"server", "127.0.0.1"},
            {"port", ss_port},
            {"cipher", "aes-128-gcm"},
            {"password", kJlsInnerPassword},
            {"plugin", "jls"},
            {"plugin-opts",
             Json{{"host", kJlsSite}, {"username", kJlsUser}, {"password", kJlsPassword}}}},
       true},
  };
  Json proxies = Json::array();
  for (const Line& line : lines)
    proxies.push_back(line.proxy);

  TempDir server_home("jls-e2e-server");
  CoreClient server(NEROVIK_CORE_PATH);
  ASSERT_TRUE(server.Connected());
  const Json server_config{{"mode", "rule"},
                           {"log-level", "info"},
                           {"listeners", listeners},
                           {"rule", Json::array({"MATCH,DIRECT"})}};
  ASSERT_EQ(StartWithConfig(server, server_home.Path(), server_config), "");
  for (uint16_t port : {trojan_port, vless_port, vmess_port, ss_port})
    ASSERT_TRUE(WaitTcpListening(port)) << port;

  TempDir client_home("jls-e2e-client");
  CoreClient client(NEROVIK_CORE_PATH);
  ASSERT_TRUE(client.Connected());
  const uint16_t mixed = FreePort();
  ASSERT_EQ(StartWithConfig(client, client_home.Path(), LinesClientConfig(mixed, proxies)), "");
  ASSERT_TRUE(WaitTcpListening(mixed));
  const std::string proxy = "127.0.0.1:" + std::to_string(mixed);
  for (const Line& line : lines) {
    SCOPED_TRACE(line.name);
    EXPECT_EQ(
        client.Call("changeProxy", Json{{"group-name", "Lines"}, {"proxy-name", line.name}}.dump())
            .get<std::string>(),
        "");
    for (const std::string& how : {"--socks5-hostname " + proxy, "-x http://" + proxy}) {
      EXPECT_EQ(Shell("curl -s -m 20 -o /dev/null -w '%{size_download}' " + how + " " +
                      nginx.Url("/file.txt")),
                line.carries ? std::to_string(kJlsFileSize) : "0")
          << how;
    }
  }

  // Visitors are handed to the site: curl checks the site's certificate for its name and gets
  // its page as the site sent it.
  for (uint16_t port : {trojan_port, vless_port, vmess_port, ss_port}) {
    SCOPED_TRACE(port);
    const std::string p = std::to_string(port);
    const std::string out = dir.File("visit.out");
    Shell("rm -f '" + out + "'; curl -sS -m 20 --cacert '" + dir.File("site.crt") + "' --resolve " +
          kJlsSite + ":" + p + ":127.0.0.1 -o '" + out + "' https://" + kJlsSite + ":" + p +
          "/index.html 2>&1");
    EXPECT_TRUE(dir.Read("visit.out") == page) << dir.Read("visit.out").size() << " bytes";
  }
  EXPECT_EQ(client.Call("stopListener"), true);
  EXPECT_EQ(server.Call("stopListener"), true);
}

}  // namespace
}  // namespace tarsel::bridge
