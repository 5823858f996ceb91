// The servers of the general settings ("vmess-config" and "tuic-server") in the real NerovikCore:
// a second core reaches nginx through each; PATCH /configs switches them off, and a patch that
// does not name them leaves them serving.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/test_client.h"
#include "hub/route/e2e_client_for_test.h"
#include "support/nginx_server.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::hub::route {
namespace {

using bridge::testing::CoreClient;
using bridge::testing::Json;
using bridge::testing::StartWithConfig;
using nerovik::testing::FreePort;
using nerovik::testing::NginxServer;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;
using testing::Answer;
using testing::Curl;

constexpr char kServersUuid[] = "3f0c2a9e-51b7-4d2e-8c6a-7b9e1d4f2a60";

class GeneralServersE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nginx_.Ready()) << nginx_.ErrorLog();
    ASSERT_TRUE(server_.Connected());
    ASSERT_TRUE(client_.Connected());
    const Json config = {
        {"mode", "rule"},
        {"log-level", "info"},
        {"external-controller", "127.0.0.1:" + std::to_string(controller_)},
        {"secret", "s"},
        {"vmess-config", "vmess://alice:" + std::string(kServersUuid) +
                             "@127.0.0.1:" + std::to_string(vmess_port_)},
        {"tuic-server", Json{{"enable", true},
                             {"listen", "127.0.0.1:" + std::to_string(tuic_port_)},
                             {"users", Json{{kServersUuid, "secret"}}}}},
        {"rule", Json::array({"MATCH,DIRECT"})},
    };
    ASSERT_EQ(StartWithConfig(server_, server_home_.Path(), config), "");
    ASSERT_TRUE(WaitTcpListening(controller_));
    ASSERT_TRUE(WaitTcpListening(vmess_port_));
    const Json proxies = Json::array({Json{{"name", "vmess"},
                                           {"type", "vmess"},
                                           {"server", "127.0.0.1"},
                                           {"port", vmess_port_},
                                           {"uuid", kServersUuid},
                                           {"alterId", 0},
                                           {"cipher", "auto"}},
                                      Json{{"name", "tuic"},
                                           {"type", "tuic"},
                                           {"server", "127.0.0.1"},
                                           {"port", tuic_port_},
                                           {"uuid", kServersUuid},
                                           {"password", "secret"},
                                           {"skip-cert-verify", true}}});
    ASSERT_EQ(StartWithConfig(client_, client_home_.Path(),
                              bridge::testing::LinesClientConfig(mixed_, proxies)),
              "");
    ASSERT_TRUE(WaitTcpListening(mixed_));
  }

  // The body nginx sends for /who through the client core's line `line` (a closed server: a
  // short wait, then nothing).
  std::string Through(const std::string& line, int seconds = 10) {
    const Json changed =
        client_.Call("changeProxy", Json{{"group-name", "Lines"}, {"proxy-name", line}}.dump());
    if (changed != "") return "changeProxy: " + changed.dump();
    return Shell("curl -s -m " + std::to_string(seconds) +
                 " -x http://127.0.0.1:" + std::to_string(mixed_) + " " + nginx_.Url("/who"));
  }
  Answer Controller(const std::string& method, const std::string& body = "") {
    std::string args = "-H 'Authorization: Bearer s' -X " + method + " ";
    if (!body.empty()) args += "--data-binary '@" + dir_.Write("body.json", body) + "' ";
    return Curl(dir_, args + "http://127.0.0.1:" + std::to_string(controller_) + "/configs");
  }

  TempDir web_{"general-servers-web"};
  TempDir dir_{"general-servers-curl"};
  NginxServer nginx_{
      {.root = web_.Path(), .locations = "location = /who { return 200 \"seen\\n\"; }"}};
  TempDir server_home_{"general-servers-server"};
  TempDir client_home_{"general-servers-client"};
  CoreClient server_{NEROVIK_CORE_PATH};
  CoreClient client_{NEROVIK_CORE_PATH};
  const uint16_t controller_ = FreePort();
  const uint16_t vmess_port_ = FreePort();
  const uint16_t tuic_port_ = FreePort();
  const uint16_t mixed_ = FreePort();
};

TEST_F(GeneralServersE2E, ServeUntilAPatchSwitchesThemOff) {
  EXPECT_EQ(Through("vmess"), "seen\n");
  EXPECT_EQ(Through("tuic"), "seen\n");
  Json general = Json::parse(Controller("GET").body, nullptr, false);
  EXPECT_EQ(general["tuic-server"]["enable"], true);
  EXPECT_EQ(general["tuic-server"]["listen"], "127.0.0.1:" + std::to_string(tuic_port_));

  // A patch that names neither server keeps both.
  EXPECT_EQ(Controller("PATCH", R"({"mode":"global"})").status, 204);
  EXPECT_EQ(Through("vmess"), "seen\n");
  EXPECT_EQ(Through("tuic"), "seen\n");

  // "enable" absent counts as off; the other keys keep what was handed last.
  EXPECT_EQ(Controller("PATCH", R"({"tuic-server":{"listen":"127.0.0.1:1"}})").status, 204);
  EXPECT_EQ(Through("tuic", 3), "");
  general = Json::parse(Controller("GET").body, nullptr, false);
  EXPECT_EQ(general["tuic-server"]["enable"], false);
  EXPECT_EQ(Controller("PATCH", R"({"tuic-server":{"enable":true,"listen":"127.0.0.1:)" +
                                    std::to_string(tuic_port_) + R"("}})")
                .status,
            204);
  EXPECT_EQ(Through("tuic"), "seen\n") << "users kept from the first settings";

  EXPECT_EQ(Controller("PATCH", R"({"vmess-config":""})").status, 204);
  EXPECT_EQ(Through("vmess", 3), "");
  EXPECT_EQ(Controller("PATCH", R"({"tuic-server":{"enable":"yes"}})").status, 400);
}

}  // namespace
}  // namespace tarsel::hub::route
