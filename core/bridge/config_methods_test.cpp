#include "bridge/config_methods.h"

#include <cerrno>
#include <filesystem>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/action.h"
#include "config/raw_config.h"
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

TEST_F(ConfigMethods, GetConfigRepliesTheWholeRecordThatSetupConfigReadsBack) {
  nerovik::testing::TempDir home("getconfig");
  constant::SetHomeDir(home.Path());
  const std::string yaml =
      "mixed-port: 7890\n"
      "mode: global\n"
      "proxies:\n  - {name: \"caf\xe9\", type: ss, port: 443}\n"  // not UTF-8
      "rules: [\"MATCH,DIRECT\"]\n"
      "dns: {nameserver-policy: {b.example: 1.1.1.1, a.example: [8.8.8.8]}}\n"
      "tun: {stack: mixed, mtu: 1500}\n";
  home.Write("config.yaml", yaml);

  const Immediate read = onGetConfig(Text(home.File("config.yaml")));
  ASSERT_EQ(read.code, 0);
  EXPECT_EQ(read.data["mixed-port"], 7890);
  EXPECT_EQ(read.data["mode"], "global");
  EXPECT_EQ(read.data["rule"], Json{"MATCH,DIRECT"});
  EXPECT_EQ(read.data["bind-address"], "*");
  EXPECT_EQ(read.data["listeners"], nullptr);
  EXPECT_EQ(read.data["proxies"][0]["name"], "caf\uFFFD");
  EXPECT_EQ(read.data["dns"]["nameserver-policy"].dump(),
            R"({"b.example":"1.1.1.1","a.example":["8.8.8.8"]})");
  EXPECT_TRUE(EncodeActionResult({"1", "getConfig", read.data, read.code, 0}).has_value());

  // What "setupConfig" decodes from that reply is the record the file gives.
  Result<config::RawConfig> from_file = config::UnmarshalRawConfig(yaml);
  ASSERT_TRUE(from_file.ok()) << from_file.error().text();
  from_file->Proxy[0]["name"] = common::structure::Value::String("caf\uFFFD");
  config::RawConfig decoded = config::DefaultRawConfig();
  ASSERT_FALSE(config::UnmarshalRawConfigJSON(read.data.dump(), decoded));
  EXPECT_TRUE(decoded == *from_file) << read.data.dump();
}

TEST_F(ConfigMethods, GetConfigFailuresReplyTheErrorsFields) {
  nerovik::testing::TempDir home("getconfig");
  constant::SetHomeDir(home.Path());
  home.Write("bad.yaml", "mode: sideways\n");
  std::filesystem::create_directory(home.File("sub"));
  struct Case {
    std::string path;
    Json error;
  };
  const Case cases[] = {
      {home.File("absent.yaml"),
       {{"Op", "open"}, {"Path", home.File("absent.yaml")}, {"Err", ENOENT}}},
      {home.File("sub"), {{"Op", "read"}, {"Path", home.File("sub")}, {"Err", EISDIR}}},
      // Decoding errors have no fields of their own.
      {home.File("bad.yaml"), Json::object()},
      // Outside the home directory nothing is read, not even to say whether the file exists.
      {"/etc/passwd", Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Immediate reply = onGetConfig(Text(c.path));
    EXPECT_EQ(reply.code, -1);
    EXPECT_EQ(reply.data, c.error);
  }
  EXPECT_EQ(onGetConfig(Json(7)).code, -1);
}

}  // namespace
}  // namespace tarsel::bridge
