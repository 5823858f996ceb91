// Two real NerovikCores: the client core's VLESS lines with "reality-opts" reach nginx through
// the server core's VLESS listener behind REALITY, which borrows nginx's TLS site. A visitor
// without the key gets nginx's own site from the listener; lines with another server's key or an
// unknown short id carry nothing.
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

constexpr char kRealityUUID[] = "b831381d-6324-4d53-ad4f-8cda48b30811";
constexpr char kBorrowedName[] = "reality.nerovik.test";
constexpr char kShortId[] = "0123abcd";
constexpr size_t kRealityFileSize = 300 * 1024;

struct RealityKeyTexts {
  std::string private_key;
  std::string public_key;
};

// A fresh X25519 pair as the entries write it (unpadded URL-safe Base64 of the raw keys).
RealityKeyTexts NewRealityKeyTexts(TempDir& dir, const std::string& name) {
  const std::string der = dir.File(name + ".der");
  Shell("openssl genpkey -algorithm X25519 -outform DER -out '" + der + "'");
  const std::string raw = " | tail -c 32 | basenc --base64url | tr -d '=\\n'";
  return {Shell("cat '" + der + "'" + raw),
          Shell("openssl pkey -inform DER -in '" + der + "' -pubout -outform DER" + raw)};
}

TEST(RealityE2E, VlessLinesReachNginxOnlyWithTheServersKeyAndAShortId) {
  TempDir dir("reality-e2e");
  dir.Write("file.txt", std::string(kRealityFileSize, 'r'));
  Shell(
      std::string("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 ") +
      "-subj /CN=" + kBorrowedName + " -addext subjectAltName=DNS:" + kBorrowedName + " -keyout '" +
      dir.File("site.key") + "' -out '" + dir.File("site.crt") + "' 2>/dev/null");
  NginxServer nginx({.root = dir.Path(),
                     .certificate = dir.File("site.crt"),
                     .key = dir.File("site.key"),
                     .http2 = true});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();

  const RealityKeyTexts keys = NewRealityKeyTexts(dir, "server");
  const RealityKeyTexts stranger = NewRealityKeyTexts(dir, "stranger");
  ASSERT_EQ(keys.public_key.size(), 43u) << keys.public_key;

  const uint16_t port = FreePort();
  const Json listener{
      {"name", "in-reality"},
      {"type", "vless"},
      {"listen", "127.0.0.1"},
      {"port", port},
      {"users", Json::array({Json{{"username", "dana"}, {"uuid", kRealityUUID}}})},
      {"reality-config", Json{{"dest", "127.0.0.1:" + std::to_string(nginx.TlsPort())},
                              {"private-key", keys.private_key},
                              {"short-id", Json::array({kShortId})},
                              {"server-names", Json::array({kBorrowedName})}}}};
  TempDir server_home("reality-e2e-server");
  CoreClient server(NEROVIK_CORE_PATH);
  ASSERT_TRUE(server.Connected());
  ASSERT_EQ(StartWithConfig(server, server_home.Path(),
                            Json{{"mode", "rule"},
                                 {"log-level", "info"},
                                 {"listeners", Json::array({listener})},
                                 {"rule", Json::array({"MATCH,DIRECT"})}}),
            "");
  ASSERT_TRUE(WaitTcpListening(port));

  // Without the key the listener is the borrowed site itself.
  EXPECT_EQ(Shell("curl -sk -m 15 -o /dev/null -w '%{size_download}' --resolve " +
                  std::string(kBorrowedName) + ":" + std::to_string(port) + ":127.0.0.1 https://" +
                  kBorrowedName + ":" + std::to_string(port) + "/file.txt"),
            std::to_string(kRealityFileSize));

  struct Line {
    std::string name;
    std::string public_key;
    std::string short_id;
    bool hybrid;
    bool carries;
  };
  const std::vector<Line> lines = {
      {"server key", keys.public_key, kShortId, false, true},
      {"server key, hybrid share", keys.public_key, kShortId, true, true},
      {"another server's key", stranger.public_key, kShortId, false, false},
      {"unknown short id", keys.public_key, "0123abce", false, false},
  };
  Json proxies = Json::array();
  for (const Line& line : lines) {
    Json reality{{"public-key", line.public_key}, {"short-id", line.short_id}};
    if (line.hybrid) reality["support-x25519mlkem768"] = true;
    proxies.push_back(Json{{"name", line.name},
                           {"type", "vless"},
                           {"server", "127.0.0.1"},
                           {"port", port},
                           {"uuid", kRealityUUID},
                           {"tls", true},
                           {"servername", kBorrowedName},
                           {"client-fingerprint", "chrome"},
                           {"reality-opts", reality}});
  }
  TempDir client_home("reality-e2e-client");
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
    EXPECT_EQ(Shell("curl -s -m 15 -o /dev/null -w '%{size_download}' --socks5-hostname " + proxy +
                    " " + nginx.Url("/file.txt")),
              line.carries ? std::to_string(kRealityFileSize) : "0");
  }
  EXPECT_EQ(client.Call("stopListener"), true);
  EXPECT_EQ(server.Call("stopListener"), true);
}

}  // namespace
}  // namespace tarsel::bridge
