// The core link against a scripted stand-in for the core (faults on demand) and against the
// real NerovikCore. Process I/O runs on Qt's event loop in real time; time-outs and restart
// delays run on a manual clock that the tests advance.
#include <gtest/gtest.h>
#include <signal.h>

#include <qcoro/qcorotimer.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/core_api.h"
#include "app/core/core_client.h"
#include "app/core/core_init.h"
#include "app/core/core_supervisor.h"
#include "app/core/helper_starter.h"
#include "app/runtime/manual_clock.h"
#include "app/runtime/settle.h"
#include "app/shell/app_log.h"
#include "support/temp_dir.h"

namespace nerovik::core {
namespace {

using runtime::ManualClock;
using runtime::Millis;

using runtime::runUntil;

template <class T>
QCoro::Task<> store(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) {
  T value = co_await std::move(task);
  *out = std::move(value);
}

// Starts `task` detached and keeps what it yields.
template <class T>
std::shared_ptr<std::optional<T>> keep(QCoro::Task<T> task) {
  auto slot = std::make_shared<std::optional<T>>();
  store<T>(std::move(task), slot);
  return slot;
}

// Collects the app log lines of one test.
struct LogLines {
  LogLines() {
    shell::AppLog::setEntrySink(
        [this](const records::Log& entry) { lines.push_back(entry.payload); });
  }
  ~LogLines() { shell::AppLog::setEntrySink({}); }
  bool has(const std::string& text) const {
    for (const auto& line : lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> lines;
};

class CoreLinkE2E : public ::testing::Test {
 protected:
  CoreLinkE2E() : app_(argc_, argv_) {}
  ~CoreLinkE2E() override { qunsetenv("NEROVIK_FAKE_CORE_SCRIPT"); }

  // Writes the fake core's script (the record file is added) and points the next start at it.
  void script(nlohmann::json plan) {
    plan["record"] = dir_.File("record.txt");
    std::ofstream(dir_.File("script.json")) << plan.dump();
    qputenv("NEROVIK_FAKE_CORE_SCRIPT", dir_.File("script.json").c_str());
  }
  // The methods the fake core received, in order.
  std::vector<std::string> received() const {
    std::vector<std::string> methods;
    std::istringstream in(dir_.Read("record.txt"));
    for (std::string line; std::getline(in, line);)
      if (line != "token sent" && line != "connection ended") methods.push_back(line);
    return methods;
  }
  std::unique_ptr<CoreClient> client(const char* path, bool startAtOnce = true) {
    CoreClient::Options options;
    options.coreExecutable = QString::fromUtf8(path);
    options.startAtOnce = startAtOnce;
    return std::make_unique<CoreClient>(std::move(options));
  }

  int argc_ = 1;
  char name_[8] = "e2e";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_;
  testing::TempDir dir_{"nv-corelink"};
};

TEST_F(CoreLinkE2E, StrangerFirstIsRefusedEarlyRequestReachesTheCoreAndStartRunsInOrder) {
  ManualClock clock;
  script({{"connect_delay_ms", 300}});
  auto core = client(FAKE_CORE_PATH);
  CoreApi api(*core);
  auto early = keep(api.getIsInit());  // issued before any core is connected

  // A local program that connects first and does not know the token gets nothing.
  QTcpSocket stranger;
  stranger.connectToHost(QHostAddress::LocalHost, core->port());
  ASSERT_TRUE(stranger.waitForConnected(5000));
  stranger.write("not the token\n");
  QByteArray strangerGot;
  bool strangerClosed = false;
  QObject::connect(&stranger, &QTcpSocket::readyRead, [&] { strangerGot += stranger.readAll(); });
  QObject::connect(&stranger, &QTcpSocket::disconnected, [&] { strangerClosed = true; });
  ASSERT_TRUE(runUntil([&] { return strangerClosed; }));
  EXPECT_TRUE(strangerGot.isEmpty());

  // One that connects before the core and says nothing does not hold the core up: connections
  // are checked side by side, and it is closed, with nothing sent, once the core is taken.
  QTcpSocket silent;
  silent.connectToHost(QHostAddress::LocalHost, core->port());
  ASSERT_TRUE(silent.waitForConnected(5000));

  ASSERT_TRUE(runUntil([&] { return core->isConnected(); }));
  ASSERT_TRUE(runUntil([&] { return silent.state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_EQ(silent.bytesAvailable(), 0);
  ASSERT_TRUE(runUntil([&] { return early->has_value(); }));
  EXPECT_FALSE(**early);

  // A second connection while the core's is held is refused too, and the core stays.
  QTcpSocket second;
  second.connectToHost(QHostAddress::LocalHost, core->port());
  ASSERT_TRUE(second.waitForConnected(5000));
  ASSERT_TRUE(runUntil([&] { return second.state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_EQ(second.bytesAvailable(), 0);
  EXPECT_TRUE(core->isConnected());

  // The start-up sequence of a fresh core, then applying a profile.
  auto sequence = [](CoreApi& a) -> QCoro::Task<bool> {
    CoreInitInputs inputs;
    inputs.initParams.homeDir = "/tmp/nv-home";
    auto init = initCoreIfNeeded(a, inputs, {});
    co_await std::move(init);
    a.forceGc();
    records::SetupParams params;
    auto setupTask = a.setupConfig(std::move(params));
    auto setup = co_await std::move(setupTask);
    co_await a.getProxies();
    co_await a.getExternalProviders();
    co_return setup.answered();
  };
  auto done = keep(sequence(api));
  ASSERT_TRUE(runUntil([&] { return done->has_value(); }));
  EXPECT_TRUE(**done);
  EXPECT_EQ(received(), (std::vector<std::string>{"getIsInit", "getIsInit", "stopLog", "initDrayl",
                                                  "setState", "forceGc", "setupConfig",
                                                  "getProxies", "getExternalProviders"}));
}

TEST_F(CoreLinkE2E, RepliesThatAreLateRepeatedUnknownOrUnfitCompleteNobody) {
  ManualClock clock;
  LogLines log;
  script({{"methods",
           {{"getTraffic", {{{"id", "other"}}}},
            {"validateConfig", {{{"data", "first"}}, {{"data", "second"}}}},
            {"getProxies", {{{"delay_ms", 300}}}},
            {"startListener", nlohmann::json::array()},
            {"changeProxy", {{{"data", 5}}}}}}});
  auto core = client(FAKE_CORE_PATH);
  CoreApi api(*core);
  ASSERT_TRUE(runUntil([&] { return core->isConnected(); }));

  auto traffic = keep(api.getTraffic());
  auto validated = keep(api.validateConfig("port: 1"));
  auto listener = keep(api.startListener());
  auto changed = keep(api.changeProxy({"g", "p"}));
  ASSERT_TRUE(runUntil([&] { return core->linesRead() >= 4; }));
  ASSERT_TRUE(validated->has_value());
  EXPECT_EQ((*validated)->value, "first");  // the second reply for the same id changed nothing
  EXPECT_FALSE(traffic->has_value());
  EXPECT_FALSE(changed->has_value());  // an unfit reply leaves its caller waiting
  EXPECT_TRUE(log.has("error expected a text"));

  clock.advance(Millis(30'000));
  ASSERT_TRUE(traffic->has_value());
  EXPECT_EQ((*traffic)->up.bytes, 0);  // the typed default, read as zero traffic
  ASSERT_TRUE(listener->has_value());
  EXPECT_FALSE(**listener);
  ASSERT_TRUE(changed->has_value());
  EXPECT_EQ(**changed, "");

  // A reply that comes after its caller's time-out completes nobody.
  const auto linesBefore = core->linesRead();
  auto proxies = keep(api.getProxies());
  clock.advance(Millis(5'000));
  ASSERT_TRUE(proxies->has_value());
  EXPECT_TRUE((*proxies)->empty());
  ASSERT_TRUE(runUntil([&] { return core->linesRead() > linesBefore; }));
  EXPECT_TRUE((*proxies)->empty());
}

TEST_F(CoreLinkE2E, LinesFrom32768CharactersAreParsedOnTheWorker) {
  ManualClock clock;
  script({{"methods",
           {{"validateConfig", {{{"line_characters", 32767}}}},
            {"changeProxy", {{{"line_characters", 32768}}}}}}});
  auto core = client(FAKE_CORE_PATH);
  CoreApi api(*core);
  ASSERT_TRUE(runUntil([&] { return core->isConnected(); }));
  auto inlineReply = keep(api.validateConfig("x"));
  ASSERT_TRUE(runUntil([&] { return inlineReply->has_value(); }));
  EXPECT_EQ(core->workerParses(), 0u);
  auto workerReply = keep(api.changeProxy({"g", "p"}));
  ASSERT_TRUE(runUntil([&] { return workerReply->has_value(); }));
  EXPECT_EQ(core->workerParses(), 1u);
  EXPECT_GT((*inlineReply)->value.size(), 32000u);
  EXPECT_GT((*workerReply)->size(), 32000u);
}

TEST_F(CoreLinkE2E, InvalidUtf8IsALossAndWaitingCallersGetTheirDefaults) {
  ManualClock clock;
  script({{"methods",
           {{"getIsInit", {{{"raw_hex", "7b226964223a22c328227d"}}}},
            {"getProxies", nlohmann::json::array()}}}});
  auto core = client(FAKE_CORE_PATH);
  std::vector<QString> losses;
  core->setLossCallback([&](const QString& text) { losses.push_back(text); });
  CoreApi api(*core);
  ASSERT_TRUE(runUntil([&] { return core->isConnected(); }));
  auto waiting = keep(api.getProxies());
  auto init = keep(api.getIsInit());
  ASSERT_TRUE(runUntil([&] { return !losses.empty(); }));
  EXPECT_TRUE(losses[0].startsWith("core socket error: ")) << losses[0].toStdString();
  ASSERT_TRUE(init->has_value() && waiting->has_value());  // at once, not at the time-out
  EXPECT_FALSE(**init);
  EXPECT_TRUE((*waiting)->empty());
  EXPECT_FALSE(core->isConnected());
}

// A caller woken by a loss may ask again at once: that request must wait for the next core, not
// go out on the connection that is being dropped.
QCoro::Task<> askAgainAfterALoss(CoreApi& api, std::shared_ptr<std::optional<bool>> out) {
  auto lost = api.getProxies();
  co_await std::move(lost);
  auto again = api.getIsInit();
  *out = co_await std::move(again);
}

TEST_F(CoreLinkE2E, ARequestMadeByACallerTheLossWokeReachesTheNextCore) {
  ManualClock clock;
  script(
      {{"methods", {{"getProxies", nlohmann::json::array()}, {"getIsInit", {{{"data", true}}}}}}});
  auto core = client(FAKE_CORE_PATH);
  int losses = 0;
  core->setLossCallback([&](const QString&) { ++losses; });
  CoreApi api(*core);
  ASSERT_TRUE(runUntil([&] { return core->isConnected(); }));
  auto answer = std::make_shared<std::optional<bool>>();
  askAgainAfterALoss(api, answer);
  ASSERT_TRUE(
      runUntil([&] { return received().size() >= 1 && received().back() == "getProxies"; }));
  ::kill(static_cast<pid_t>(core->childProcessId()), SIGKILL);
  ASSERT_TRUE(runUntil([&] { return losses == 1; }));
  EXPECT_FALSE(answer->has_value());
  core->start();  // eager: runs on while the loop turns
  ASSERT_TRUE(runUntil([&] { return answer->has_value(); }));  // no time-out passed
  EXPECT_TRUE(**answer);
}

TEST_F(CoreLinkE2E, CoreWithAWrongTokenIsRefusedAndGetsNothing) {
  ManualClock clock;
  LogLines log;
  script({{"token", "wrong"}});
  auto core = client(FAKE_CORE_PATH);
  CoreApi api(*core);
  auto early = keep(api.getIsInit());
  auto connected = keep(core->waitConnected());
  ASSERT_TRUE(runUntil(
      [&] { return dir_.Read("record.txt").find("connection ended") != std::string::npos; }));
  EXPECT_TRUE(received().empty());  // not even the early request reached it
  EXPECT_TRUE(log.has("core socket: extra connection refused"));
  clock.advance(Millis(10'000));
  ASSERT_TRUE(connected->has_value());
  EXPECT_FALSE(**connected);
}

// The start-up token as the child core got it: in its environment, never among its arguments.
struct ChildStart {
  std::string token;
  std::vector<std::string> arguments;
};

ChildStart childStart(qint64 pid) {
  ChildStart start;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream environment(proc + "/environ", std::ios::binary);
  for (std::string entry; std::getline(environment, entry, '\0');)
    if (entry.starts_with("NEROVIK_CORE_TOKEN=")) start.token = entry.substr(19);
  std::ifstream commandLine(proc + "/cmdline", std::ios::binary);
  for (std::string argument; std::getline(commandLine, argument, '\0');)
    start.arguments.push_back(argument);
  return start;
}

TEST_F(CoreLinkE2E, EachStartGivesAFreshTokenOnlyThroughTheEnvironmentAndNeverLogsIt) {
  ManualClock clock;
  LogLines log;
  script(nlohmann::json::object());
  auto core = client(FAKE_CORE_PATH);
  ASSERT_TRUE(runUntil([&] { return core->isConnected(); }));
  const ChildStart first = childStart(core->childProcessId());
  ASSERT_EQ(first.token.size(), 64u);
  EXPECT_EQ(first.token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(first.arguments,
            (std::vector<std::string>{FAKE_CORE_PATH, std::to_string(core->port())}));

  core->start();  // stops the first core and starts another
  ASSERT_TRUE(runUntil([&] {
    return core->isConnected() && core->childProcessId() > 0 &&
           childStart(core->childProcessId()).token != first.token;
  }));
  const ChildStart second = childStart(core->childProcessId());
  EXPECT_EQ(second.token.size(), 64u);
  EXPECT_EQ(second.arguments.size(), 2u);
  for (const std::string& token : {first.token, second.token}) {
    EXPECT_FALSE(log.has(token));
    EXPECT_FALSE(log.has(token.substr(0, 16)));
  }
}

// A helper service that starts the core itself and answers only once that core has already
// connected and gone again, so the loss falls inside the start.
class SlowHelper : public HelperStarter {
 public:
  explicit SlowHelper(std::string record) : record_(std::move(record)) {}
  QCoro::Task<bool> isHelperServing() override { co_return true; }
  QCoro::Task<bool> start(quint16 port, QString token) override {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NEROVIK_CORE_TOKEN", token);
    process.setProcessEnvironment(environment);
    process.start(FAKE_CORE_PATH, {QString::number(port)});
    for (int i = 0; i < 250 && process.state() != QProcess::NotRunning; ++i) {
      auto pause = QCoro::sleepFor(std::chrono::milliseconds(20));
      co_await std::move(pause);
    }
    auto settle = QCoro::sleepFor(std::chrono::milliseconds(100));
    co_await std::move(settle);
    co_return true;
  }
  QCoro::Task<> stop() override { co_return; }

  QProcess process;

 private:
  std::string record_;
};

TEST_F(CoreLinkE2E, ALossDuringAStartIsHandledWhenTheStartEnds) {
  ManualClock clock;
  script({{"exit_after_token", true}});
  SlowHelper helper(dir_.File("record.txt"));
  CoreClient::Options options;
  options.coreExecutable = FAKE_CORE_PATH;
  options.helper = &helper;
  options.startAtOnce = false;
  CoreClient core(std::move(options));
  std::vector<QString> losses;
  core.setLossCallback([&](const QString& text) { losses.push_back(text); });
  auto started = keep([](CoreClient& c) -> QCoro::Task<bool> {
    auto start = c.start();
    co_await std::move(start);
    co_return true;
  }(core));
  ASSERT_TRUE(runUntil([&] { return started->has_value(); }));
  EXPECT_EQ(losses, std::vector<QString>{"core socket closed"});
  EXPECT_FALSE(core.isConnected());
}

// The app's side of the crash policy, driving the real client.
class LinkHost : public RecoveryHost {
 public:
  LinkHost(CoreClient& client, CoreApi& api) : client_(client), api_(api) {}
  bool isExiting() const override { return exiting; }
  bool isConnectionOn() const override { return false; }
  QCoro::Task<> stopSystemProxy() override { co_return; }
  void showConnectionDown() override { ++losses; }
  QCoro::Task<> startCore() override {
    startedAt.push_back(runtime::appClock().monotonic());
    co_await client_.start();
  }
  QCoro::Task<bool> waitConnected() override { return client_.waitConnected(); }
  QCoro::Task<> initCore() override {
    co_await api_.getIsInit();
    ++initialised;
  }
  QCoro::Task<> resumeConnection() override { co_return; }
  QCoro::Task<> startUpdates() override { co_return; }
  bool isEnglishUi() const override { return true; }
  void showMessage(const QString& text) override { messages.push_back(text); }

  bool exiting = false;
  int losses = 0;
  int initialised = 0;
  std::vector<Millis> startedAt;
  std::vector<QString> messages;

 private:
  CoreClient& client_;
  CoreApi& api_;
};

class CrashPolicyE2E : public CoreLinkE2E, public ::testing::WithParamInterface<const char*> {
 protected:
  // Kills the child core and waits until its loss has been reported.
  void kill(CoreClient& core) {
    const int before = lossesReported_;
    const qint64 pid = core.childProcessId();
    ASSERT_GT(pid, 0);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(runUntil([&] { return lossesReported_ > before; }));
  }
  void supervise(CoreClient& core, CoreSupervisor& supervisor) {
    core.setLossCallback([this, &supervisor](const QString& text) {
      ++lossesReported_;
      supervisor.onCoreLost(text);
    });
  }
  int lossesReported_ = 0;
  // Advances to just before `delay` (no start yet) and then to it (one start).
  void expectRestartAfter(ManualClock& clock, CoreClient& core, LinkHost& host, Millis delay,
                          CoreSupervisor& supervisor) {
    const size_t starts = host.startedAt.size();
    clock.advance(delay - Millis(1));
    EXPECT_EQ(host.startedAt.size(), starts) << "restarted before " << delay.count() << " ms";
    clock.advance(Millis(1));
    ASSERT_EQ(host.startedAt.size(), starts + 1) << "not restarted after " << delay.count();
    ASSERT_TRUE(runUntil([&] { return core.isConnected() && !supervisor.isRecovering(); }));
  }
};

TEST_P(CrashPolicyE2E, KilledCoreRestartsAfter1_2_4SecondsThenGivesUp) {
  ManualClock clock;
  LogLines log;
  script(nlohmann::json::object());
  auto core = client(GetParam());
  CoreApi api(*core);
  LinkHost host(*core, api);
  CoreSupervisor supervisor(host);
  supervise(*core, supervisor);
  ASSERT_TRUE(runUntil([&] { return core->isConnected(); }));

  for (Millis delay : {Millis(1000), Millis(2000), Millis(4000)}) {
    kill(*core);
    expectRestartAfter(clock, *core, host, delay, supervisor);
  }
  EXPECT_EQ(host.initialised, 3);
  // Whichever the client notices first, the closed socket or the killed process, names the loss.
  EXPECT_TRUE(log.has("core process exited (-9)") || log.has("core socket closed"));

  kill(*core);  // the fourth loss within 60 seconds
  clock.advance(Millis(10'000));
  EXPECT_EQ(host.startedAt.size(), 3u);
  EXPECT_TRUE(log.has("core keeps crashing, not restarting it again"));
  EXPECT_EQ(host.messages,
            std::vector<QString>{"The core stopped unexpectedly. Please restart Nerovik."});
}

TEST_P(CrashPolicyE2E, AfterAQuietMinuteRestartsAfterOneSecondAndDuringExitNot) {
  ManualClock clock;
  script(nlohmann::json::object());
  auto core = client(GetParam());
  CoreApi api(*core);
  LinkHost host(*core, api);
  CoreSupervisor supervisor(host);
  supervise(*core, supervisor);
  ASSERT_TRUE(runUntil([&] { return core->isConnected(); }));

  kill(*core);
  expectRestartAfter(clock, *core, host, Millis(1000), supervisor);
  kill(*core);
  expectRestartAfter(clock, *core, host, Millis(2000), supervisor);
  clock.advance(Millis(60'000));
  kill(*core);
  expectRestartAfter(clock, *core, host, Millis(1000), supervisor);

  host.exiting = true;
  kill(*core);
  clock.advance(Millis(10'000));
  EXPECT_EQ(host.startedAt.size(), 3u);
  EXPECT_FALSE(supervisor.isRecovering());
}

INSTANTIATE_TEST_SUITE_P(FakeAndRealCore, CrashPolicyE2E,
                         ::testing::Values(FAKE_CORE_PATH, NEROVIK_CORE_PATH),
                         [](const auto& info) { return info.index == 0 ? "Fake" : "Real"; });

}  // namespace
}  // namespace nerovik::core
