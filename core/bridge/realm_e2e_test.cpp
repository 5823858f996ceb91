// The realm server in the real NerovikCore: a "hysteria2-realm" listener entry started by
// setupConfig serves the API to curl, an owner's walk from register to deregister.
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/test_client.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::bridge {
namespace {

using nerovik::testing::FreePort;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;
using testing::CoreClient;
using testing::Json;

TEST(RealmE2E, CurlWalksFromRegisterToDeregister) {
  TempDir home{"realm-e2e"};
  CoreClient core{NEROVIK_CORE_PATH};
  ASSERT_TRUE(core.Connected());
  ASSERT_EQ(core.Call("initDrayl", Json{{"home-dir", home.Path()}}.dump()), true);
  const uint16_t port = FreePort();
  const Json config = {
      {"mode", "rule"},
      {"log-level", "info"},
      {"listeners", Json::array({Json{{"name", "realm"},
                                      {"type", "hysteria2-realm"},
                                      {"listen", "127.0.0.1"},
                                      {"port", port},
                                      {"token", "realm-secret"}}})},
      {"rule", Json::array({"MATCH,DIRECT"})},
  };
  ASSERT_EQ(core.Call("setupConfig", Json{{"config", config}}.dump()).get<std::string>(), "");
  ASSERT_EQ(core.Call("startListener"), true);
  ASSERT_TRUE(WaitTcpListening(port));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto call = [&](const std::string& args) {
    return Shell("curl -s -m 5 -w ' %{http_code}' " + args);
  };
  const std::string registered =
      call("-H 'Authorization: Bearer realm-secret' -d '{\"addresses\":[\"192.0.2.1:443\"]}' " +
           base + "/v1/home");
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(registered, m, std::regex(R"re(\{"session_id":"([0-9a-f]{32})","ttl":60\}
 200)re")))
      << registered;
  const std::string session = m[1];
  EXPECT_EQ(call("-H 'Authorization: Bearer " + session + "' -d '' " + base + "/v1/home/heartbeat"),
            "{\"ttl\":60}\n 200");
  EXPECT_EQ(call("-H 'Authorization: Bearer wrong' -d '{\"addresses\":[\"192.0.2.1:443\"]}' " +
                 base + "/v1/home"),
            "{\"error\":\"invalid_token\",\"message\":\"invalid realm token\"}\n 401");
  EXPECT_EQ(call("-X DELETE -H 'Authorization: Bearer " + session + "' " + base + "/v1/home"),
            " 204");
  EXPECT_EQ(call("-X DELETE -H 'Authorization: Bearer " + session + "' " + base + "/v1/home"),
            "{\"error\":\"invalid_token\",\"message\":\"invalid session token\"}\n 401");
  EXPECT_EQ(core.Call("stopListener"), true);
}

}  // namespace
}  // namespace tarsel::bridge
