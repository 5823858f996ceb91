// TUIC version 5 between two real NerovikCore programs: one serves a "tuic" listener, the
// other has a "tuic" proxy behind its mixed port; curl reaches nginx through both, with UDP
// relayed as datagrams ("native") and on unidirectional streams ("quic").
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/test_client.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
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

const char* const kTuicE2EUuid = "8d3b1a52-6f0e-4c47-9a5e-2f1f7c0c2b11";

class TuicE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    web_.Write("big.bin", std::string(1 << 20, 'x'));
    ASSERT_TRUE(nginx_.Ready()) << nginx_.ErrorLog();
    ASSERT_TRUE(server_.Connected()) << "the server core did not connect";
    ASSERT_TRUE(client_.Connected()) << "the client core did not connect";
    ASSERT_EQ(server_.Call("initDrayl", Json{{"home-dir", server_home_.Path()}}.dump()), true);
    ASSERT_EQ(client_.Call("initDrayl", Json{{"home-dir", client_home_.Path()}}.dump()), true);
  }

  std::string Setup(CoreClient& core, const Json& config) {
    return core.Call("setupConfig", Json{{"config", config}}.dump()).get<std::string>();
  }

  Json ServerConfig(uint16_t tuic_port) const {
    return Json{
        {"mode", "rule"},
        {"log-level", "info"},
        {"listeners", Json::array({Json{{"name", "tuic-in"},
                                        {"type", "tuic"},
                                        {"listen", "127.0.0.1"},
                                        {"port", tuic_port},
                                        {"users", Json{{kTuicE2EUuid, "secret"}}}}})},
        {"rule", Json::array({"MATCH,DIRECT"})},
    };
  }

  Json ClientConfig(uint16_t mixed_port, uint16_t tuic_port, const std::string& relay_mode) const {
    return Json{
        {"mixed-port", mixed_port},
        {"mode", "rule"},
        {"log-level", "info"},
        {"proxies", Json::array({Json{{"name", "tuic"},
                                      {"type", "tuic"},
                                      {"server", "127.0.0.1"},
                                      {"port", tuic_port},
                                      {"uuid", kTuicE2EUuid},
                                      {"password", "secret"},
                                      {"skip-cert-verify", true},
                                      {"udp-relay-mode", relay_mode}}})},
        {"rule", Json::array({"MATCH,tuic"})},
    };
  }

  TempDir web_{"tuic-e2e-web"};
  NginxServer nginx_{
      {.root = web_.Path(), .locations = "location = /who { return 200 \"$remote_addr\\n\"; }"}};
  TempDir server_home_{"tuic-e2e-server"};
  TempDir client_home_{"tuic-e2e-client"};
  CoreClient server_{NEROVIK_CORE_PATH};
  CoreClient client_{NEROVIK_CORE_PATH};
};

TEST_F(TuicE2E, CurlReachesNginxThroughTuic) {
  const uint16_t tuic_port = FreePort();
  ASSERT_EQ(Setup(server_, ServerConfig(tuic_port)), "");
  ASSERT_EQ(server_.Call("startListener"), true);
  for (const std::string mode : {"native", "quic"}) {
    const uint16_t mixed = FreePort();
    ASSERT_EQ(Setup(client_, ClientConfig(mixed, tuic_port, mode)), "") << mode;
    ASSERT_EQ(client_.Call("startListener"), true) << mode;
    ASSERT_TRUE(WaitTcpListening(mixed)) << mode;
    const std::string proxy = "127.0.0.1:" + std::to_string(mixed);
    EXPECT_EQ(Shell("curl -s -m 10 -x http://" + proxy + " " + nginx_.Url("/who")), "127.0.0.1\n")
        << mode;
    EXPECT_EQ(Shell("curl -s -m 20 -o /dev/null -w '%{size_download}' --socks5-hostname " + proxy +
                    " " + nginx_.Url("/big.bin")),
              std::to_string(1 << 20))
        << mode;
    EXPECT_EQ(client_.Call("stopListener"), true) << mode;
  }
}

}  // namespace
}  // namespace tarsel::bridge
