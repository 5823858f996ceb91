#include "bridge/config_methods.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/test_doubles.h"
#include "constant/path.h"
#include "log/log.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "tunnel/tunnel.h"

namespace tarsel::bridge {
namespace {

Json Text(const std::string& text) {
  return Json(text);
}

std::string SetupPayload(const std::string& config, const std::string& extra = "") {
  return R"({"config":)" + config + extra + "}";
}

class ConfigMethods : public ::testing::Test {
 protected:
  void SetUp() override { log::SetLevel(log::INFO); }
  config::testing::InstalledDoubles doubles_;
};

TEST_F(ConfigMethods, SetupConfigAppliesTheConfigurationAndItsTestURL) {
  const auto reply = onSetupConfig(Text(
      SetupPayload(R"({"mixed-port":0,"mode":"direct","proxies":[{"name":"p1","type":"fake"}]})",
                   R"(,"test-url":"http://example.test/204")")));
  EXPECT_EQ(reply.data, "");
  EXPECT_EQ(DefaultTestURL(), "http://example.test/204");
  const auto tunnel = tunnel::DefaultTunnel();
  EXPECT_EQ(tunnel->Status(), tunnel::Running);
  EXPECT_EQ(tunnel->Mode(), tunnel::Direct);
  const auto table = proxiesWithProviders();
  EXPECT_TRUE(table.contains("p1"));
  EXPECT_TRUE(table.contains("DIRECT"));
}

TEST_F(ConfigMethods, AConfigurationThatDoesNotParseIsReplacedByTheDefaults) {
  const auto reply = onSetupConfig(Text(SetupPayload(R"({"proxies":[{"name":"p1","type":"bad"}]})",
                                                     R"(,"test-url":"http://kept.test/")")));
  EXPECT_NE(reply.data.get<std::string>().find("unsupport proxy type: bad"), std::string::npos)
      << reply.data;
  const auto table = proxiesWithProviders();
  EXPECT_FALSE(table.contains("p1"));
  EXPECT_TRUE(table.contains("DIRECT"));
  EXPECT_EQ(DefaultTestURL(), "http://kept.test/");

  // A payload that is not JSON: the defaults run with the built-in test URL.
  EXPECT_NE(onSetupConfig(Text("{")).data, "");
  EXPECT_EQ(DefaultTestURL(), kBuiltInTestURL);
}

TEST_F(ConfigMethods, ATunAdapterThatCannotBeMadeComesBackAsTheErrorText) {
  const std::string reply =
      onSetupConfig(Text(SetupPayload(R"({"tun":{"enable":true,"stack":"system"}})"))).data;
  EXPECT_NE(reply.find("[TUN]"), std::string::npos) << reply;
  // The rest of the configuration is applied all the same.
  EXPECT_EQ(tunnel::DefaultTunnel()->Status(), tunnel::Running);
}

TEST_F(ConfigMethods, ListenersOpenCloseAndReportAPortInUse) {
  const uint16_t port = nerovik::testing::FreePort();
  const std::string config = R"({"mixed-port":)" + std::to_string(port) + "}";
  // The configuration's port opens without "startListener".
  ASSERT_EQ(onSetupConfig(Text(SetupPayload(config))).data, "");
  EXPECT_TRUE(nerovik::testing::WaitTcpListening(port));
  EXPECT_EQ(onStopListener(Json()).data, true);
  EXPECT_FALSE(nerovik::testing::WaitTcpListening(port, std::chrono::milliseconds(200)));
  EXPECT_EQ(onStartListener(Json()).data, true);
  EXPECT_TRUE(nerovik::testing::WaitTcpListening(port));

  // While the listeners are open, a new port from "updateConfig" takes effect at once.
  const uint16_t other = nerovik::testing::FreePort();
  EXPECT_EQ(onUpdateConfig(Text(R"({"mixed-port":)" + std::to_string(other) + "}")).data, "");
  EXPECT_TRUE(nerovik::testing::WaitTcpListening(other));
  onStopListener(Json());

  // A port another program holds comes back as the error text.
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  // The probes above leave the port in TIME_WAIT; only a listener may hold it against us.
  const int reuse = 1;
  setsockopt(taken, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  const std::string reply = onSetupConfig(Text(SetupPayload(config))).data;
  EXPECT_NE(reply.find("address already in use"), std::string::npos) << reply;
  close(taken);
  onStopListener(Json());
}

TEST_F(ConfigMethods, UpdateConfigRefusesUnknownWordsAndChangesNothing) {
  ASSERT_EQ(onSetupConfig(Text(SetupPayload(R"({"mode":"rule"})"))).data, "");
  struct Case {
    std::string payload;
    std::string error;
  };
  const Case cases[] = {
      {R"({"log-level":"verbose","mode":"global"})", "invalid log-level"},
      {R"({"mode":"sideways"})", "invalid mode"},
      {R"({"find-process-mode":"maybe"})", "invalid find process mode"},
      {R"({"tun":{"enable":true,"stack":"paper"}})", "invalid tun stack"},
  };
  for (const Case& c : cases) {
    const std::string reply = onUpdateConfig(Text(c.payload)).data;
    EXPECT_NE(reply.find(c.error), std::string::npos) << c.payload << " -> " << reply;
  }
  EXPECT_NE(onUpdateConfig(Text("[]")).data, "");
  EXPECT_EQ(tunnel::DefaultTunnel()->Mode(), tunnel::Rule);

  // Any letter case is accepted.
  EXPECT_EQ(onUpdateConfig(Text(R"({"mode":"GLOBAL","log-level":"Warning"})")).data, "");
  EXPECT_EQ(tunnel::DefaultTunnel()->Mode(), tunnel::Global);
  EXPECT_EQ(log::Level(), log::WARNING);
}

TEST_F(ConfigMethods, ValidateConfigReadsWithoutApplying) {
  EXPECT_EQ(onValidateConfig(Text("mixed-port: 7890\nmode: rule\n")).data, "");
  EXPECT_NE(onValidateConfig(Text("mixed-port: [")).data, "");
  EXPECT_NE(onValidateConfig(Json(7)).data, "");
}

TEST_F(ConfigMethods, GetConfigReadsOnlySafePaths) {
  nerovik::testing::TempDir home("getconfig");
  constant::SetHomeDir(home.Path());
  home.Write("config.yaml", "mixed-port: 7890\nmode: global\n");

  const Immediate read = onGetConfig(Text(home.File("config.yaml")));
  EXPECT_EQ(read.code, 0);
  EXPECT_EQ(read.data["mixed-port"], 7890);
  EXPECT_EQ(read.data["mode"], "global");

  const Immediate missing = onGetConfig(Text(home.File("absent.yaml")));
  EXPECT_EQ(missing.code, -1);
  EXPECT_EQ(missing.data, (Json{{"Op", "open"}, {"Path", home.File("absent.yaml")}, {"Err", 2}}));

  // Outside the home directory nothing is read, not even to say whether the file exists.
  const Immediate outside = onGetConfig(Text("/etc/passwd"));
  EXPECT_EQ(outside.code, -1);
  EXPECT_EQ(outside.data, Json::object());
}

}  // namespace
}  // namespace tarsel::bridge
