// Two real NerovikCores: curl through the client core's mixed port reaches nginx through the
// server core's AnyTLS listener, once with pooled sessions (two curls in a row ride one TCP
// connection) and once with a padding scheme of the listener's own, which the client learns.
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

constexpr char kAnyTLSPassword[] = "anytls-e2e-secret";

TEST(AnyTLSE2E, CurlsThroughTheClientCoreShareOneConnectionToTheServerCore) {
  TempDir dir("anytls-e2e");
  dir.Write("file.txt", std::string(300 * 1024, 'a'));
  NginxServer nginx({.root = dir.Path()});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();
  Shell(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
      "-subj /CN=anytls.example.com -addext subjectAltName=DNS:anytls.example.com -keyout '" +
      dir.File("tls.key") + "' -out '" + dir.File("tls.crt") + "' 2>/dev/null");

  struct Line {
    std::string name;
    std::string padding_scheme;
  };
  const std::vector<Line> lines = {{"default", ""}, {"own-scheme", "stop=3\n0=10-20\n1=200-300"}};
  Json listeners = Json::array();
  Json proxies = Json::array();
  std::vector<uint16_t> ports;
  for (const auto& line : lines) {
    const uint16_t port = FreePort();
    ports.push_back(port);
    Json listener{{"name", "in-" + line.name},
                  {"type", "anytls"},
                  {"listen", "127.0.0.1"},
                  {"port", port},
                  {"users", Json{{"alice", kAnyTLSPassword}}},
                  {"certificate", dir.Read("tls.crt")},
                  {"private-key", dir.Read("tls.key")}};
    if (!line.padding_scheme.empty()) listener["padding-scheme"] = line.padding_scheme;
    listeners.push_back(listener);
    proxies.push_back(Json{{"name", line.name},
                           {"type", "anytls"},
                           {"server", "127.0.0.1"},
                           {"port", port},
                           {"password", kAnyTLSPassword},
                           {"sni", "anytls.example.com"},
                           {"skip-cert-verify", true},
                           {"udp", true}});
  }

  TempDir server_home("anytls-e2e-server");
  CoreClient server(NEROVIK_CORE_PATH);
  ASSERT_TRUE(server.Connected());
  const Json server_config{{"mode", "rule"},
                           {"log-level", "info"},
                           {"listeners", listeners},
                           {"rule", Json::array({"MATCH,DIRECT"})}};
  ASSERT_EQ(StartWithConfig(server, server_home.Path(), server_config), "");
  for (uint16_t port : ports)
    ASSERT_TRUE(WaitTcpListening(port));

  TempDir client_home("anytls-e2e-client");
  CoreClient client(NEROVIK_CORE_PATH);
  ASSERT_TRUE(client.Connected());
  const uint16_t mixed = FreePort();
  ASSERT_EQ(StartWithConfig(client, client_home.Path(), LinesClientConfig(mixed, proxies)), "");
  ASSERT_TRUE(WaitTcpListening(mixed));
  const std::string proxy = "127.0.0.1:" + std::to_string(mixed);
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].name);
    EXPECT_EQ(client
                  .Call("changeProxy",
                        Json{{"group-name", "Lines"}, {"proxy-name", lines[i].name}}.dump())
                  .get<std::string>(),
              "");
    std::vector<std::string> carriers;
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(Shell("curl -s -m 15 -o /dev/null -w '%{size_download}' --socks5-hostname " +
                      proxy + " " + nginx.Url("/file.txt")),
                std::to_string(300 * 1024));
      carriers.push_back(Shell("ss -Htn state established '( dport = :" + std::to_string(ports[i]) +
                               " )' | awk '{print $3}'"));
    }
    EXPECT_EQ(std::count(carriers[0].begin(), carriers[0].end(), '\n'), 1) << carriers[0];
    EXPECT_EQ(carriers[0], carriers[1]) << "the second curl opened another connection";
  }
  EXPECT_EQ(client.Call("stopListener"), true);
  EXPECT_EQ(server.Call("stopListener"), true);
}

}  // namespace
}  // namespace tarsel::bridge
