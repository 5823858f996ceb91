#include "bridge/config_methods.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/action.h"
#include "bridge/test_calls.h"
#include "config/raw_config.h"
#include "config/test_doubles.h"
#include "constant/path.h"
#include "listener/parse.h"
#include "log/log.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "tunnel/tunnel.h"

namespace tarsel::bridge {
namespace {

using testing::Text;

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

TEST_F(ConfigMethods, AFirstConfigurationThatDoesNotParseStartsTheDefaults) {
  const auto reply = onSetupConfig(Text(SetupPayload(R"({"proxies":[{"name":"p1","type":"bad"}]})",
                                                     R"(,"test-url":"http://kept.test/")")));
  EXPECT_NE(reply.data.get<std::string>().find("unsupport proxy type: bad"), std::string::npos)
      << reply.data;
  const auto table = proxiesWithProviders();
  EXPECT_FALSE(table.contains("p1"));
  EXPECT_TRUE(table.contains("DIRECT"));
  EXPECT_EQ(tunnel::DefaultTunnel()->Status(), tunnel::Running);
  EXPECT_EQ(DefaultTestURL(), "http://kept.test/");
}

TEST_F(ConfigMethods, AFirstPayloadThatIsNotJSONStartsTheDefaultsWithTheBuiltInTestURL) {
  EXPECT_NE(onSetupConfig(Text("{")).data, "");
  EXPECT_TRUE(proxiesWithProviders().contains("DIRECT"));
  EXPECT_EQ(tunnel::DefaultTunnel()->Status(), tunnel::Running);
  EXPECT_EQ(DefaultTestURL(), kBuiltInTestURL);
}

// A refused configuration changes nothing of the running one: its proxies, its mixed port, its
// controller and the test URL stay, and the reply is the refusal's text.
TEST_F(ConfigMethods, ARefusedConfigurationLeavesTheRunningOneAsItWas) {
  const uint16_t mixed = nerovik::testing::FreePort();
  const uint16_t controller = nerovik::testing::FreePort();
  const std::string running = R"({"mixed-port":)" + std::to_string(mixed) +
                              R"(,"external-controller":"127.0.0.1:)" + std::to_string(controller) +
                              R"(","proxies":[{"name":"p1","type":"fake"}]})";
  ASSERT_EQ(onSetupConfig(Text(SetupPayload(running, R"(,"test-url":"http://first.test/")"))).data,
            "");
  ASSERT_TRUE(nerovik::testing::WaitTcpListening(mixed));
  ASSERT_TRUE(nerovik::testing::WaitTcpListening(controller));

  struct Case {
    std::string name, payload, reply;
  };
  const std::vector<Case> cases = {
      {"proxy type",
       SetupPayload(R"({"mixed-port":0,"proxies":[{"name":"p2","type":"bad"}]})",
                    R"(,"test-url":"http://second.test/")"),
       "unsupport proxy type: bad"},
      {"not JSON", "{", ""},
      {"config not a map", R"({"config":[1]})", "payload key \"config\": want object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = onSetupConfig(Text(c.payload)).data.get<std::string>();
    EXPECT_NE(reply, "");
    EXPECT_NE(reply.find(c.reply), std::string::npos) << reply;
    const auto table = proxiesWithProviders();
    EXPECT_TRUE(table.contains("p1"));
    EXPECT_FALSE(table.contains("p2"));
    EXPECT_EQ(DefaultTestURL(), "http://first.test/");
    EXPECT_TRUE(nerovik::testing::WaitTcpListening(mixed, std::chrono::milliseconds(200)));
    // The controller is re-created on a thread of its own: give a re-creation time to land.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(nerovik::testing::WaitTcpListening(controller, std::chrono::milliseconds(200)));
  }
}

TEST_F(ConfigMethods, ATunAdapterThatCannotBeMadeComesBackAsTheErrorText) {
  const std::string reply =
      // A descriptor that is not a TUN device: the adapter fails without touching this
      // machine's interfaces or routes.
      onSetupConfig(
          Text(SetupPayload(R"({"tun":{"enable":true,"stack":"system","file-descriptor":5}})")))
          .data;
  EXPECT_NE(reply.find("configure tun interface: "), std::string::npos) << reply;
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

// A listener kind whose parse and apply are seen by the test: its constructor runs while a
// configuration is parsed, its Listen while the configuration is applied.
class ProbeEvents {
 public:
  void Record(const std::string& event) {
    std::lock_guard lock(mu_);
    events_.push_back(event);
    changed_.notify_all();
  }
  // Waits (at most `limit`) until `event` has been recorded.
  bool WaitFor(const std::string& event, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] {
      return std::find(events_.begin(), events_.end(), event) != events_.end();
    });
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

class ProbeListener final : public constant::InboundListener {
 public:
  ProbeListener(std::string name, ProbeEvents& events) : name_(std::move(name)), events_(events) {}
  std::string Address() const override { return ""; }
  Error Close() override { return {}; }
  std::shared_ptr<constant::InboundConfig> Config() const override {
    return std::make_shared<NeverEqual>(name_);
  }
  Error Listen(std::shared_ptr<constant::Tunnel>) override {
    events_.Record("apply " + name_);
    // The first apply gives a second parse every chance to start while it runs.
    if (name_ == "first") (void)events_.WaitFor("parse second", std::chrono::milliseconds(300));
    events_.Record("applied " + name_);
    return {};
  }
  std::string Name() const override { return name_; }
  std::string RawAddress() const override { return ""; }

 private:
  struct NeverEqual final : constant::InboundConfig {
    explicit NeverEqual(std::string n) : name(std::move(n)) {}
    bool Equal(const constant::InboundConfig&) const override { return false; }
    std::string Name() const override { return name; }
    std::string name;
  };
  std::string name_;
  ProbeEvents& events_;
};

Json ProbeConfig(const std::string& listener, int proxies) {
  std::string text = R"({"listeners":[{"name":")" + listener + R"(","type":"probe"}],"proxies":[)";
  for (int i = 0; i < proxies; ++i) {
    if (i > 0) text += ",";
    text += R"({"name":"p)" + std::to_string(i) + R"(","type":"fake"})";
  }
  return Json::parse(text + "]}");
}

TEST_F(ConfigMethods, ASecondSetupConfigParsesOnlyAfterTheFirstIsApplied) {
  ProbeEvents events;
  SetupParams second;
  second.Config = ProbeConfig("second", 0);
  std::thread later;
  listener::RegisterListenerType("probe",
                                 [&](const common::structure::Value& entry)
                                     -> Result<std::shared_ptr<constant::InboundListener>> {
                                   const std::string name = entry.Find("name")->AsString();
                                   events.Record("parse " + name);
                                   // The second call starts while the first one parses.
                                   if (name == "first")
                                     later = std::thread([&] { (void)setupConfig(second); });
                                   return std::shared_ptr<constant::InboundListener>(
                                       std::make_shared<ProbeListener>(name, events));
                                 });
  // Without one lock over both steps, the second call slips in between the first one's parse
  // and its apply (while the large configuration it replaces is dropped) or runs during the
  // apply. Several rounds give it every chance.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    SetupParams large, first;
    large.Config = ProbeConfig("before", 3000);
    first.Config = ProbeConfig("first", 0);
    ASSERT_FALSE(setupConfig(large));
    events.Clear();
    (void)setupConfig(first);
    later.join();
    EXPECT_EQ(events.Events(),
              (std::vector<std::string>{"parse first", "apply first", "applied first",
                                        "parse second", "apply second", "applied second"}));
  }
}

TEST_F(ConfigMethods, DeeplyNestedDocumentsAreRefusedWithoutCrashing) {
  constexpr int kDepth = 100'000;
  const std::string lists = std::string(kDepth, '[') + std::string(kDepth, ']');
  // As the application sends it: the configuration inside the payload text.
  EXPECT_EQ(onSetupConfig(Text(SetupPayload(R"({"proxies":)" + lists + "}"))).data,
            "document nests too deeply");
  EXPECT_TRUE(proxiesWithProviders().contains("DIRECT"));  // the defaults are in force
  // A request line that nests too deeply is no request at all.
  EXPECT_FALSE(DecodeAction(R"({"id":"1","method":"setupConfig","data":)" + lists + "}"));

  std::string block;  // "- - - ... x": block sequences nested on one line
  for (int i = 0; i < kDepth; ++i)
    block += "- ";
  std::string indented;  // each level one space deeper than the one before: 2,000 levels
  for (int i = 0; i < 2000; ++i)
    indented += std::string(i, ' ') + "k:\n";
  for (const std::string& yaml :
       {"proxies: " + lists, "proxies:\n" + block + "x\n", indented,
        "proxies: " + std::string(kDepth, '{') + std::string(kDepth, '}')}) {
    SCOPED_TRACE(yaml.substr(0, 20));
    EXPECT_EQ(onValidateConfig(Text(yaml)).data, "document nests too deeply");
  }
}

}  // namespace
}  // namespace tarsel::bridge
