// Two real NerovikCores with nginx as the ShadowTLS handshake site: curl through the client
// core's mixed port reaches nginx through the server core's Shadowsocks listeners behind
// ShadowTLS versions 1, 2 and 3 (the "shadow-tls" plug-in on the client's side) and its AnyTLS
// listener behind version 3 ("shadow-tls-opts"). A visitor's `curl https://` at a version 2 or
// 3 port gets the site's page, and the version 3 server says so in its log (version 1 proves
// nothing in its handshake: whatever follows it is taken for the proxy's stream).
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

constexpr char kSite[] = "site.shadowtls-e2e.test";
constexpr char kLayerPassword[] = "shadowtls-e2e-layer";
constexpr char kInnerPassword[] = "shadowtls-e2e-inner";
constexpr size_t kFileSize = 300 * 1024;

// The "shadow-tls" block of a server core's listener.
Json Layer(int version, uint16_t site_port) {
  Json layer{{"enable", true},
             {"version", version},
             {"handshake", Json{{"dest", "127.0.0.1:" + std::to_string(site_port)}}}};
  if (version == 3) {
    layer["users"] = Json::array({Json{{"name", "someone"}, {"password", "another-one"}},
                                  Json{{"name", "e2e"}, {"password", kLayerPassword}}});
  } else {
    layer["password"] = kLayerPassword;
  }
  return layer;
}

bool IsFallbackLog(const Json& line) {
  if (line["method"] != "message" || line["data"]["type"] != "log") return false;
  const std::string text = line["data"]["data"].value("Payload", "");
  return text.find("shadow-tls: connection relayed to fallback") != std::string::npos;
}

TEST(ShadowTLSE2E, CurlThroughTheClientCoreReachesNginxBehindEveryVersion) {
  TempDir dir("shadowtls-e2e");
  dir.Write("file.txt", std::string(kFileSize, 's'));
  dir.Write("index.html", "camouflage site\n");
  Shell(std::string("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ") +
        "-days 1 -subj /CN=" + kSite + " -addext subjectAltName=DNS:" + kSite + " -keyout '" +
        dir.File("site.key") + "' -out '" + dir.File("site.crt") + "' 2>/dev/null");
  // The handshake site speaks TLS 1.3 with session tickets, which versions 1 and 2 carry as
  // they come.
  NginxServer nginx({.root = dir.Path(),
                     .locations = "ssl_protocols TLSv1.2 TLSv1.3;\nssl_session_tickets on;",
                     .certificate = dir.File("site.crt"),
                     .key = dir.File("site.key")});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();

  struct Line {
    std::string name;
    int version;
    bool anytls;
    uint16_t port = 0;
  };
  std::vector<Line> lines = {
      {"ss-v1", 1, false}, {"ss-v2", 2, false}, {"ss-v3", 3, false}, {"anytls-v3", 3, true}};
  Json listeners = Json::array();
  Json proxies = Json::array();
  for (Line& line : lines) {
    line.port = FreePort();
    Json listener{{"name", "in-" + line.name},
                  {"listen", "127.0.0.1"},
                  {"port", line.port},
                  {"shadow-tls", Layer(line.version, nginx.TlsPort())}};
    Json proxy{{"name", line.name}, {"server", "127.0.0.1"}, {"port", line.port}};
    if (line.anytls) {
      listener["type"] = "anytls";
      listener["users"] = Json{{"alice", kInnerPassword}};
      proxy["type"] = "anytls";
      proxy["password"] = kInnerPassword;
      proxy["sni"] = kSite;
      proxy["skip-cert-verify"] = true;
      proxy["client-fingerprint"] = "chrome";
      proxy["shadow-tls-opts"] = Json{{"password", kLayerPassword}, {"version", line.version}};
    } else {
      listener["type"] = "shadowsocks";
      listener["cipher"] = "aes-128-gcm";
      listener["password"] = kInnerPassword;
      proxy["type"] = "ss";
      proxy["cipher"] = "aes-128-gcm";
      proxy["password"] = kInnerPassword;
      proxy["plugin"] = "shadow-tls";
      proxy["client-fingerprint"] = "chrome";
      proxy["plugin-opts"] = Json{{"host", kSite},
                                  {"password", kLayerPassword},
                                  {"version", line.version},
                                  {"skip-cert-verify", true}};
    }
    listeners.push_back(listener);
    proxies.push_back(proxy);
  }

  TempDir server_home("shadowtls-e2e-server");
  CoreClient server(NEROVIK_CORE_PATH);
  ASSERT_TRUE(server.Connected());
  ASSERT_EQ(server.Call("startLog"), true);
  const Json server_config{{"mode", "rule"},
                           {"log-level", "debug"},
                           {"listeners", listeners},
                           {"rule", Json::array({"MATCH,DIRECT"})}};
  ASSERT_EQ(StartWithConfig(server, server_home.Path(), server_config), "");
  for (const Line& line : lines)
    ASSERT_TRUE(WaitTcpListening(line.port)) << line.name;

  TempDir client_home("shadowtls-e2e-client");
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
      EXPECT_EQ(Shell("curl -sS -m 20 -o /dev/null -w '%{size_download}' " + how + " " +
                      nginx.Url("/file.txt") + " 2>&1"),
                std::to_string(kFileSize))
          << how;
    }
  }

  // A visitor without the password is handed to the site: curl checks the site's certificate
  // for its name and gets its page.
  for (const Line& line : lines) {
    if (line.version == 1) continue;
    SCOPED_TRACE(line.name + " visited");
    const std::string port = std::to_string(line.port);
    EXPECT_EQ(Shell("curl -sS -m 20 --cacert '" + dir.File("site.crt") + "' --resolve " + kSite +
                    ":" + port + ":127.0.0.1 https://" + kSite + ":" + port + "/index.html 2>&1"),
              "camouflage site\n");
    if (line.version != 3) continue;
    EXPECT_FALSE(server.WaitFor(IsFallbackLog, std::chrono::seconds(5)).is_null())
        << "no fallback in the server core's log";
  }
  EXPECT_EQ(client.Call("stopListener"), true);
  EXPECT_EQ(server.Call("stopListener"), true);
}

}  // namespace
}  // namespace tarsel::bridge
