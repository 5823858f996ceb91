// Two real NerovikCores with nginx as the TLSMirror site: curl through the client core's mixed
// port reaches nginx through the server core's VMess listener behind TLSMirror, whose records
// ride inside a real TLS session of the client core with nginx (TLS 1.3 with h2, and TLS 1.2
// with an explicit-nonce suite). A visitor's `curl https://` at the listener gets nginx's
// answers byte for byte, plain HTTP is relayed as bytes, and a client with another primary key
// is only a visitor. With enrolment each session is confirmed over a control connection through
// the line itself, and a carrier plan keeps fetching the site's page on the real session.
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

constexpr char kMirrorSite[] = "site.tlsmirror-e2e.test";
constexpr char kMirrorUuid[] = "5c1f3a9e-2b7d-4e8f-9a61-0d2c4b6e8f10";
// 32 bytes 00..1f and 01..20 in standard base64.
constexpr char kMirrorKey[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr char kOtherMirrorKey[] = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=";
constexpr size_t kMirrorFileSize = 300 * 1024;
constexpr int kExplicitNonceSuite = 0xC02F;  // ECDHE-RSA-AES128-GCM-SHA256

struct MirrorLine {
  std::string name;
  bool tls12;
  bool watermark_and_padding;
  std::string client_key;
  // Both ends confirm each session over a control connection through the line itself.
  bool enrolment = false;
  // The client's real session carries a looping two-step plan of page requests (over h2 on
  // the TLS 1.3 site, HTTP/1.1 on the TLS 1.2 one).
  bool carrier_plan = false;
  uint16_t port = 0;
};

Json MirrorOptions(const MirrorLine& line, const std::string& key) {
  Json o{{"primary-key", key}};
  if (line.tls12) o["explicit-nonce-ciphersuites"] = Json::array({kExplicitNonceSuite});
  if (line.watermark_and_padding) {
    o["sequence-watermarking-enabled"] = true;
    o["transport-layer-padding"] = Json{{"enabled", true}};
  }
  if (line.enrolment) o["connection-enrolment"] = Json{{"primary-ingress-outbound", "in"}};
  return o;
}

// Step 0 fetches the page and lets the hidden connection out; step 1 fetches it again at most
// every 200 ms and goes back to step 0.
Json LoopingPlan() {
  const Json page{{"host", kMirrorSite}, {"path", "/index.html"}};
  Json first = page;
  first["connection-ready"] = true;
  Json second = page;
  second["wait-time"] = Json{{"base-nanoseconds", 200000000}};
  second["next-step"] = Json::array({Json{{"weight", 1}, {"goto-location", 0}}});
  second["headers"] = Json::array({Json{{"name", "accept"}, {"value", "text/html"}}});
  return Json{{"steps", Json::array({first, second})}};
}

TEST(TLSMirrorE2E, CurlThroughTheClientCoreReachesNginxAndVisitorsGetTheSite) {
  TempDir dir("tlsmirror-e2e");
  dir.Write("file.txt", std::string(kMirrorFileSize, 'm'));
  dir.Write("index.html", "mirrored site\n");
  // RSA, so that the TLS 1.2 site can speak ECDHE-RSA-AES128-GCM-SHA256.
  Shell(std::string("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=") + kMirrorSite +
        " -addext subjectAltName=DNS:" + kMirrorSite + " -keyout '" + dir.File("site.key") +
        "' -out '" + dir.File("site.crt") + "' 2>/dev/null");
  NginxServer tls13({.root = dir.Path(),
                     .locations = "ssl_protocols TLSv1.3;",
                     .certificate = dir.File("site.crt"),
                     .key = dir.File("site.key"),
                     .http2 = true,
                     .access_log = true});
  NginxServer tls12(
      {.root = dir.Path(),
       .locations = "ssl_protocols TLSv1.2;\nssl_ciphers ECDHE-RSA-AES128-GCM-SHA256;",
       .certificate = dir.File("site.crt"),
       .key = dir.File("site.key"),
       .access_log = true});
  ASSERT_TRUE(tls13.Ready()) << tls13.ErrorLog();
  ASSERT_TRUE(tls12.Ready()) << tls12.ErrorLog();

  std::vector<MirrorLine> lines = {
      {"tls13-h2", false, false, kMirrorKey},
      {"tls12-explicit-nonce", true, false, kMirrorKey},
      {"tls13-watermark-padding", false, true, kMirrorKey},
      {"tls12-watermark-padding", true, true, kMirrorKey},
      {"wrong-key", false, false, kOtherMirrorKey},
      {"tls13-enrolment", false, false, kMirrorKey, true},
      {"tls12-enrolment-watermark", true, true, kMirrorKey, true},
      {"tls13-h2-carrier-plan", false, false, kMirrorKey, false, true},
      {"tls12-http1-carrier-plan-enrolment", true, false, kMirrorKey, true, true},
  };
  Json listeners = Json::array();
  Json proxies = Json::array();
  for (MirrorLine& line : lines) {
    line.port = FreePort();
    const uint16_t site = line.tls12 ? tls12.TlsPort() : tls13.TlsPort();
    Json layer = MirrorOptions(line, kMirrorKey);
    layer["dest"] = "127.0.0.1:" + std::to_string(site);
    listeners.push_back(Json{
        {"name", "in-" + line.name},
        {"type", "vmess"},
        {"listen", "127.0.0.1"},
        {"port", line.port},
        {"users", Json::array({Json{{"username", "e2e"}, {"uuid", kMirrorUuid}, {"alterId", 0}}})},
        {"tlsmirror-config", layer}});
    Json proxy{{"name", line.name},
               {"type", "vmess"},
               {"server", "127.0.0.1"},
               {"port", line.port},
               {"uuid", kMirrorUuid},
               {"alterId", 0},
               {"cipher", "zero"},
               {"tls", true},
               {"servername", kMirrorSite},
               {"skip-cert-verify", true},
               {"tlsmirror-opts", MirrorOptions(line, line.client_key)}};
    if (line.carrier_plan) proxy["tlsmirror-opts"]["embedded-traffic-generator"] = LoopingPlan();
    if (!line.tls12) proxy["alpn"] = Json::array({"h2", "http/1.1"});
    proxies.push_back(proxy);
  }

  TempDir server_home("tlsmirror-e2e-server");
  CoreClient server(NEROVIK_CORE_PATH);
  ASSERT_TRUE(server.Connected());
  const Json server_config{{"mode", "rule"},
                           {"log-level", "debug"},
                           {"listeners", listeners},
                           {"rule", Json::array({"MATCH,DIRECT"})}};
  ASSERT_EQ(StartWithConfig(server, server_home.Path(), server_config), "");
  for (const MirrorLine& line : lines)
    ASSERT_TRUE(WaitTcpListening(line.port)) << line.name;

  TempDir client_home("tlsmirror-e2e-client");
  CoreClient client(NEROVIK_CORE_PATH);
  ASSERT_TRUE(client.Connected());
  const uint16_t mixed = FreePort();
  ASSERT_EQ(StartWithConfig(client, client_home.Path(), LinesClientConfig(mixed, proxies)), "");
  ASSERT_TRUE(WaitTcpListening(mixed));
  const std::string proxy = "127.0.0.1:" + std::to_string(mixed);
  for (const MirrorLine& line : lines) {
    SCOPED_TRACE(line.name);
    EXPECT_EQ(
        client.Call("changeProxy", Json{{"group-name", "Lines"}, {"proxy-name", line.name}}.dump())
            .get<std::string>(),
        "");
    const std::string fetched =
        Shell("curl -sS -m 10 -o /dev/null -w '%{size_download}' --socks5-hostname " + proxy + " " +
              tls13.Url("/file.txt") + " 2>/dev/null");
    if (line.client_key == kMirrorKey) {
      EXPECT_EQ(fetched, std::to_string(kMirrorFileSize));
      if (line.carrier_plan) {
        // The plan went on fetching the page beside the hidden stream; nginx logged it.
        const std::string log = line.tls12 ? tls12.AccessLog() : tls13.AccessLog();
        EXPECT_NE(
            log.find(line.tls12 ? "\"GET /index.html HTTP/1.1\"" : "\"GET /index.html HTTP/2.0\""),
            std::string::npos)
            << log;
      }
    } else {
      // Its hidden records went to nginx as garbage: no hidden connection, no page.
      EXPECT_NE(fetched, std::to_string(kMirrorFileSize));
    }
  }

  // Visitors get the site itself: its certificate, its page over h2 or TLS 1.2, and what it
  // answers a plain HTTP request on its TLS port.
  for (const MirrorLine& line : lines) {
    SCOPED_TRACE(line.name + " visited");
    const std::string port = std::to_string(line.port);
    const std::string version = line.tls12 ? "--http1.1" : "--http2";
    EXPECT_EQ(Shell("curl -sS -m 10 " + version + " --cacert '" + dir.File("site.crt") +
                    "' --resolve " + kMirrorSite + ":" + port + ":127.0.0.1 https://" +
                    kMirrorSite + ":" + port + "/index.html 2>&1"),
              "mirrored site\n");
    const uint16_t site = line.tls12 ? tls12.TlsPort() : tls13.TlsPort();
    EXPECT_EQ(Shell("curl -sS -m 10 -i http://127.0.0.1:" + port + "/index.html 2>&1 | " +
                    "grep -v '^Date:'"),
              Shell("curl -sS -m 10 -i http://127.0.0.1:" + std::to_string(site) +
                    "/index.html 2>&1 | grep -v '^Date:'"));
  }
  EXPECT_EQ(client.Call("stopListener"), true);
  EXPECT_EQ(server.Call("stopListener"), true);
}

}  // namespace
}  // namespace tarsel::bridge
