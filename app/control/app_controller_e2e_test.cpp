// The app controller against the scripted stand-in for the core: what it sends, in which order,
// and what it makes of the answers, the time-outs and a lost core. Process I/O runs on Qt's event
// loop in real time; time-outs and debounced tasks run on a manual clock the tests advance.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/control/app_controller.h"
#include "app/control/helper_authorization.h"
#include "app/control/profile_files.h"
#include "app/control/tray_menu.h"
#include "app/core/core_client.h"
#include "app/runtime/manual_clock.h"
#include "app/runtime/settle.h"
#include "app/shell/app_log.h"
#include "app/state/debouncer.h"
#include "support/temp_dir.h"

namespace nerovik::control {
namespace {

using records::Json;
using runtime::ManualClock;
using runtime::Millis;

using runtime::runUntil;

// Runs `task` detached; `done` turns true when it ends, `error` holds what it failed with.
struct Outcome {
  // Turned true as the last step, so once it is seen, `error` is final.
  bool done = false;
  std::optional<std::string> error;
};
// Takes the task by value so that it lives in this coroutine's own frame. Nobody awaits this
// coroutine, so a failure has to end here as text; it could not reach the test as an exception.
QCoro::Task<> track(QCoro::Task<> task, std::shared_ptr<Outcome> out) {
  try {
    co_await std::move(task);
  } catch (const std::exception& failure) {
    out->error = failure.what();
  }
  out->done = true;
}
// The coroutine runs at once up to its first suspension, and dropping the returned task does not
// cancel it. The outcome is shared between the coroutine and the caller, so either may let go of
// it first.
std::shared_ptr<Outcome> start(QCoro::Task<> task) {
  auto out = std::make_shared<Outcome>();
  track(std::move(task), out);
  return out;
}

// Collects log entries for as long as it lives, without the "[Nerovik] " prefix: "[Nerovik]
// applyProfile failed: timed out" is kept as "applyProfile failed: timed out". An entry without
// the prefix is kept whole.
struct LogLines {
  LogLines() {
    shell::AppLog::setEntrySink([this](const records::Log& entry) {
      const std::string prefix = "[Nerovik] ";
      lines.push_back(entry.payload.rfind(prefix, 0) == 0 ? entry.payload.substr(prefix.size())
                                                          : entry.payload);
    });
  }
  // The sink captured `this`, so it must be replaced before `lines` is gone.
  ~LogLines() { shell::AppLog::setEntrySink({}); }
  std::vector<std::string> lines;
};

// The profile's files kept in memory: what the profiles code would read and write.
class MemoryProfileFiles : public ProfileFiles {
 public:
  // The profile argument is ignored here and in the next methods: one file state and one stamp
  // stand for whichever profile is asked about.
  bool exists(const records::Profile&) override { return fileExists; }
  std::optional<qint64> modifiedTime(const records::Profile&) override {
    return fileExists ? std::optional<qint64>(stamp) : std::nullopt;
  }
  QCoro::Task<Json> loadConfig(records::Profile) override {
    Json copy = config;  // (QCoro moves from what co_return names)
    co_return copy;
  }
  // Makes the file exist but leaves `stamp` alone, so a stamp read afterwards is the one the test
  // set.
  QCoro::Task<> redownload(records::Profile) override {
    ++redownloads;
    fileExists = true;
    co_return;
  }
  QString providersDir(const std::string& id) override {
    return QStringLiteral("/home/u/.nv/profiles/providers/") + QString::fromStdString(id);
  }
  QCoro::Task<> clearFiles(std::string id) override {
    cleared.push_back(id);
    co_return;
  }

  bool fileExists = true;
  // Tests raise this to make the file look rewritten since the controller last sent it.
  qint64 stamp = 1'000;
  Json config = Json::parse(R"({"proxies": [], "rules": ["MATCH,DIRECT"]})");
  int redownloads = 0;
  std::vector<std::string> cleared;
};

// Gives the same answer until a test changes it. `asked` lets a test show that a path did not
// consult the helper service at all.
class ScriptedHelper : public HelperAuthorization {
 public:
  QCoro::Task<records::AuthorizeCode> authorizeHelperService() override {
    ++asked;
    co_return answer;
  }
  records::AuthorizeCode answer = records::AuthorizeCode::none;
  int asked = 0;
};

// The secret the controller hands the core for its REST controller.
constexpr char kControllerSecret[] = "5e3c0d9a";

// The order inside "Proxy" matters: an info node, an automatic group and DIRECT come before "hk",
// so a pick that skips those three lands on "hk". "Auto" has members of its own but is not listed
// by GLOBAL, which is why reading this answer yields two groups, GLOBAL and "Proxy".
const char* kGroupsAnswer = R"({
  "GLOBAL": {"name": "GLOBAL", "type": "Selector", "all": ["Proxy", "hk", "jp", "DIRECT"],
             "now": "DIRECT"},
  "Proxy": {"name": "Proxy", "type": "Selector", "all": ["剩余流量 10G", "Auto", "DIRECT", "hk", "jp"],
            "now": "Auto"},
  "Auto": {"name": "Auto", "type": "URLTest", "all": ["hk", "jp"], "now": "jp"},
  "hk": {"name": "hk", "type": "Socks5"},
  "jp": {"name": "jp", "type": "Socks5"},
  "DIRECT": {"name": "DIRECT", "type": "Direct"},
  "剩余流量 10G": {"name": "剩余流量 10G", "type": "Direct"}
})";

// Keeps a copy of each state, so a later change of the settings does not alter what was recorded
// earlier.
class RecordingTray : public TrayMenu {
 public:
  void update(const state::TrayState& state, state::AppProviders&) override {
    shown.push_back(state);
  }
  std::vector<state::TrayState> shown;
};

// Builds a real client, API wrapper and controller over the fake core process, with files, helper
// service and clock replaced by controllable ones. A test calls connect() first, since controller_
// is null until then, and may swap the core with restartWith(). The state, the controller and the
// counters carry over such a swap; the request record does not. What the core got is read back
// from that record through received(), lastData() and count().
class AppControllerE2E : public ::testing::Test {
 protected:
  AppControllerE2E() : app_(argc_, argv_) {
    global_.init(10);
    records::Config config;
    records::Profile profile;
    profile.id = "p1";
    // A missing file is downloaded again for a profile with an address, so the one used here needs
    // one.
    profile.url = "https://sub.example/a";
    config.profiles = {profile};
    config.currentProfileId = "p1";
    global_.setConfig(std::make_shared<const records::Config>(config));
    providers_ = std::make_unique<state::AppProviders>(global_);
  }
  ~AppControllerE2E() override {
    // Requests still in flight end (answered or timed out) while the controller they resume
    // still exists, and so do the runs they start.
    for (int i = 0; i < 20; ++i) {
      // Twenty rounds move the manual clock 600 seconds in total, which lets pending time-outs
      // expire and leaves room for the runs they start in turn. Real time spent is at most about
      // 10 ms of event handling per round.
      clock_.advance(Millis(30'000));
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    runtime::settleWorkerJobs();
    // Reset by hand, while the client, the API and the state it refers to still exist and before
    // the worker threads end.
    controller_.reset();
    // The variable belongs to the whole process and would otherwise carry over into the next test.
    qunsetenv("NEROVIK_FAKE_CORE_SCRIPT");
    runtime::endWorkerThreads();
  }

  // Starts the fake core with `plan` and builds the controller over it.
  void connect(Json plan = Json::object()) {
    // Must come before the client is made: the core process finds its script through the
    // environment it is started with. Nothing here calls start(); the wait below relies on the
    // client bringing the core up by itself.
    writeScript(std::move(plan));
    core::CoreClient::Options options;
    options.coreExecutable = QString::fromUtf8(FAKE_CORE_PATH);
    client_ = std::make_unique<core::CoreClient>(std::move(options));
    api_ = std::make_unique<core::CoreApi>(*client_);
    ASSERT_TRUE(runUntil([&] { return client_->isConnected(); }));
    // The values follow the member order of Parts. The first nullptr is copyGeoAssets, the second
    // the tray, so this controller copies no geodata and has no tray.
    controller_ = std::make_unique<AppController>(AppController::Parts{
        *api_, global_, *providers_, files_, helper_,
        [this]() -> QCoro::Task<> { return countRestart(&restarts_); }, nullptr,
        QStringLiteral("/home/u/.nv"), nullptr, [] { return std::string(kControllerSecret); }});
  }
  // Starts a new core that follows `plan`; the record starts afresh.
  void restartWith(Json plan) {
    // The script is written and the old data record removed before the start, so the new core
    // reads the new plan and the first line in the record is its own. Providers, settings,
    // `restarts_` and the applied stamp keep their values, which the case tables below have to
    // allow for.
    writeScript(std::move(plan));
    std::remove(dir_.File("data.txt").c_str());
    auto restarting = start(client_->start());
    // Both conditions are needed: the start task has to end and the link has to be up before a
    // test sends anything.
    ASSERT_TRUE(runUntil([&] { return restarting->done && client_->isConnected(); }));
  }
  void writeScript(Json plan) {
    plan["record"] = dir_.File("record.txt");
    plan["data_record"] = dir_.File("data.txt");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a core can be started that reads it.
    std::ofstream(dir_.File("script.json")) << plan.dump();
    qputenv("NEROVIK_FAKE_CORE_SCRIPT", dir_.File("script.json").c_str());
  }
  // A static coroutine with a pointer parameter, not a coroutine lambda: the parameter is copied
  // into the frame, whereas a lambda's captures would be lost if the lambda went away while the
  // coroutine was suspended.
  static QCoro::Task<> countRestart(int* restarts) {
    ++*restarts;
    co_return;
  }

  // The methods the core received, in order.
  std::vector<std::string> received() const {
    std::vector<std::string> methods;
    // The record has one request per line, the method, a tab, then the data. It is read anew on
    // each call, so the result is a snapshot and can grow while the event loop runs.
    std::istringstream in(dir_.Read("data.txt"));
    for (std::string line; std::getline(in, line);)
      methods.push_back(line.substr(0, line.find('\t')));
    return methods;
  }
  // The data of the last request of `method` (a JSON text inside the request is parsed).
  Json lastData(const std::string& method) const {
    // Stays null when the method was not received.
    Json found;
    std::istringstream in(dir_.Read("data.txt"));
    for (std::string line; std::getline(in, line);) {
      const auto tab = line.find('\t');
      if (line.substr(0, tab) != method) continue;
      found = Json::parse(line.substr(tab + 1));
      // Some requests carry their data as a JSON string that holds JSON. The first parse of
      // "{\"a\":1}" with its outer quotes gives a string, the second the object.
      if (found.is_string()) found = Json::parse(found.get<std::string>());
    }
    return found;
  }
  // Compares whole names, so "getTraffic" does not count "getTotalTraffic".
  int count(const std::string& method) const {
    int n = 0;
    for (const auto& m : received())
      n += m == method;
    return n;
  }
  // Runs `task` to its end, advancing the manual clock by `step` every 50 ms of real time (the
  // core has time to answer before anything times out).
  std::shared_ptr<Outcome> finish(QCoro::Task<> task, Millis step = Millis(0)) {
    auto out = start(std::move(task));
    // Measures real time, while clock_ holds manual time. With a step of 10 s, a second of waiting
    // lets 200 s pass for the controller. With the default step of 0 the manual clock stands
    // still, so neither a time-out nor a debounced task can fire during the wait.
    QElapsedTimer sinceAdvance;
    sinceAdvance.start();
    // EXPECT, because an ASSERT cannot be used in a function that returns a value. If the wait
    // gives up, the outcome comes back with `done` still false.
    EXPECT_TRUE(runUntil([&] {
      if (step.count() > 0 && sinceAdvance.elapsed() >= 50) {
        clock_.advance(step);
        sinceAdvance.restart();
      }
      return out->done;
    }));
    return out;
  }
  // Needs a current profile, so it must not be called once the profiles are removed. It returns a
  // copy; a change takes effect only through putProfile.
  records::Profile profile() const { return *providers_->currentProfile(); }

  // These three stand before app_ because QCoreApplication keeps a reference to argc and uses argv
  // for as long as it lives.
  int argc_ = 1;
  char name_[8] = "e2e";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_;
  ManualClock clock_;
  testing::TempDir dir_{"nv-appctl"};
  state::AppGlobalState global_;
  std::unique_ptr<state::AppProviders> providers_;
  MemoryProfileFiles files_;
  ScriptedHelper helper_;
  int restarts_ = 0;
  // Members are destroyed in reverse order, so the controller goes before the API it refers to,
  // and the API before its client.
  std::unique_ptr<core::CoreClient> client_;
  std::unique_ptr<core::CoreApi> api_;
  std::unique_ptr<AppController> controller_;
};

// Compares the complete list of requests, so an extra, missing or reordered one fails. The last
// four are the apply steps: forceGc, the configuration, the groups, the providers. Initialisation
// comes ahead of them because this core answers getIsInit as a fresh one.
TEST_F(AppControllerE2E, AFreshCoreIsInitialisedThenGetsTheProfileAndIsReadBack) {
  connect({{"methods", {{"getProxies", {{{"data", Json::parse(kGroupsAnswer)}}}}}}});
  // The choice is stored before the core is initialised, so that it has to travel with setupConfig
  // as "selected-map".
  providers_->putProfile([&] {
    records::Profile p = profile();
    p.selectedMap.Set("Proxy", "hk");
    return p;
  }());
  auto out = finish(controller_->initCore());
  EXPECT_FALSE(out->error);
  EXPECT_EQ(received(),
            (std::vector<std::string>{"getIsInit", "stopLog", "initDrayl", "setState", "forceGc",
                                      "setupConfig", "getProxies", "getExternalProviders"}));
  EXPECT_EQ(lastData("initDrayl")["home-dir"], "/home/u/.nv");
  const Json setup = lastData("setupConfig");
  EXPECT_EQ(setup["config"]["rule"], Json::array({"MATCH,DIRECT"}));
  EXPECT_EQ(setup["config"]["mixed-port"], 7890);
  EXPECT_EQ(setup["config"]["secret"], kControllerSecret);
  EXPECT_EQ(setup["selected-map"], (Json{{"Proxy", "hk"}}));
  EXPECT_EQ(setup["test-url"], records::AppSettingProps{}.testUrl);
  EXPECT_EQ(controller_->appliedProfileStamp(), 1'000);
  ASSERT_EQ(providers_->groups.value().size(), 2u);  // GLOBAL and the groups it lists
  EXPECT_EQ(providers_->groups.value()[1].name, "Proxy");

  // A missing profile file with an address is downloaded again before the configuration.
  files_.fileExists = false;
  finish(controller_->setupDraylConfig());
  EXPECT_EQ(files_.redownloads, 1);
}

// Goes through the ways a configuration can fail, each with updateDraylConfig, with
// applyProfile(false) and with applyProfile(true). The failure text must reach the log or the
// caller unchanged. The stamp moves on when the core answered with a refusal, and stays when no
// answer came.
TEST_F(AppControllerE2E, AConfigurationThatWasNotAppliedFailsWithItsTextAndKeepsTheStamp) {
  struct Case {
    const char* name;
    Json replies;
    std::string error;  // empty: a loss text ("core socket closed", "core process exited (0)")
    bool stampUpdated;
  };
  const std::vector<Case> cases = {
      {"refused", Json::array({{{"data", "bad rule at line 3"}}}), "bad rule at line 3", true},
      {"no reply", Json::array(), "timed out", false},
      {"core lost", Json::array({{{"disconnect", true}}}), "", false},
  };
  connect();
  finish(controller_->setupDraylConfig());
  // Gives the cases a known starting stamp.
  ASSERT_EQ(controller_->appliedProfileStamp(), 1'000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json plan = {{"methods", {{"setupConfig", c.replies}, {"updateConfig", c.replies}}}};
    auto expectText = [&](const std::string& text) {
      // Which of the two loss texts appears depends on whether the closed socket or the ended
      // process is noticed first, so just the common start is compared.
      if (c.error.empty()) {
        EXPECT_EQ(text.rfind("core ", 0), 0u) << text;
      } else {
        EXPECT_EQ(text, c.error);
      }
    };
    // Makes the file newer than the one last sent. In "refused" the stamp goes from 1000 to 2000.
    // In "no reply" the file is at 3000 and in "core lost" at 4000, yet the applied stamp remains
    // 2000 in both.
    files_.stamp += 1'000;
    const std::optional<qint64> before = controller_->appliedProfileStamp();

    // A fresh core before each of the three calls: the previous call may have cost the connection,
    // and the counts below must cover one call.
    restartWith(plan);
    // The 10 s steps let the unanswered request time out within a short real wait.
    auto update = finish(controller_->updateDraylConfig(), Millis(10'000));
    ASSERT_TRUE(update->error);  // never an empty success
    expectText(*update->error);

    restartWith(plan);
    LogLines log;
    auto apply = finish(controller_->applyProfile(false), Millis(10'000));
    EXPECT_FALSE(apply->error);  // logged, not passed on
    std::vector<std::string> failures;
    for (const auto& line : log.lines) {
      if (line.find(" failed: ") != std::string::npos) failures.push_back(line);
    }
    // Two lines for one failure: setupDraylConfig logs it and passes it on, then applyProfile logs
    // it and ends it.
    ASSERT_EQ(failures.size(), 2u);
    // Cuts after the first ": ", so "setupDraylConfig failed: timed out" gives "timed out", and a
    // text with a colon of its own stays whole.
    const std::string text = failures[0].substr(failures[0].find(": ") + 2);
    expectText(text);
    EXPECT_EQ(failures[0], "setupDraylConfig failed: " + text);
    EXPECT_EQ(failures[1], "applyProfile failed: " + text);
    EXPECT_EQ(count("getProxies"), 0);  // the later steps do not run
    EXPECT_EQ(controller_->appliedProfileStamp(),
              c.stampUpdated ? std::optional<qint64>(files_.stamp) : before);

    restartWith(plan);
    auto direct = finish(controller_->applyProfile(true), Millis(10'000));
    ASSERT_TRUE(direct->error);
    expectText(*direct->error);
  }
}

// Covers the three answers of the helper service. When it was installed just now, no configuration
// goes out, because the restarted core will get it; the setting stays on and the call still
// succeeds. When it refuses, the configuration is sent with TUN off and the setting is switched
// off too. The expected denials and restarts are running totals: the 1 restart in the "refused"
// row is left over from the row before.
TEST_F(AppControllerE2E, TunRequestsFollowTheHelperService) {
  struct Case {
    const char* name;
    records::AuthorizeCode answer;
    bool setupSent;
    bool realTun;
    bool settingsTun;
    std::int64_t denied;
    int restarts;
  };
  const std::vector<Case> cases = {
      {"already serving", records::AuthorizeCode::none, true, true, true, 0, 0},
      {"installed now: the restart applies it", records::AuthorizeCode::success, false, false, true,
       0, 1},
      {"refused", records::AuthorizeCode::error, true, false, false, 1, 1},
  };
  connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restartWith(Json::object());
    helper_.answer = c.answer;
    // "already serving" leaves this true, and with it set the helper service would not be asked
    // again.
    providers_->realTunEnable.set(false);
    providers_->patchDraylConfig.update([](const records::DraylConfig& config) {
      records::DraylConfig on = config;
      on.tun.enable = true;
      return on;
    });
    auto out = finish(controller_->setupDraylConfig());
    EXPECT_FALSE(out->error);
    EXPECT_EQ(count("setupConfig"), c.setupSent ? 1 : 0);
    if (c.setupSent) {
      EXPECT_EQ(lastData("setupConfig")["config"]["tun"]["enable"], c.realTun);
    }
    EXPECT_EQ(providers_->realTunEnable.value(), c.realTun);
    EXPECT_EQ(providers_->patchDraylConfig.value().tun.enable, c.settingsTun);
    EXPECT_EQ(providers_->tunDeniedCount.value(), c.denied);
    EXPECT_EQ(restarts_, c.restarts);
  }
  // Once allowed, TUN goes out without asking the helper service again.
  restartWith(Json::object());
  providers_->realTunEnable.set(true);
  providers_->patchDraylConfig.update([](const records::DraylConfig& config) {
    records::DraylConfig on = config;
    on.tun.enable = true;
    return on;
  });
  // The count before the call is what matters, as the cases above have already raised it.
  const int asked = helper_.asked;
  finish(controller_->updateDraylConfig());
  EXPECT_EQ(helper_.asked, asked);
  EXPECT_EQ(lastData("updateConfig")["tun"]["enable"], true);
}

// An empty answer is asked for again, three requests in all. An answer that has entries but no
// GLOBAL is not: one request, and no groups.
TEST_F(AppControllerE2E, GroupsAreAskedForAgainWhileEmptyAndAnUnreadableAnswerLeavesNone) {
  struct Case {
    const char* name;
    Json answer;
    int asked;
    size_t groups;
  };
  const std::vector<Case> cases = {
      {"empty three times", Json::object(), 3, 0},
      {"no GLOBAL", Json::parse(R"({"hk": {"name": "hk", "type": "Socks5"}})"), 1, 0},
      {"groups: GLOBAL and the groups it lists", Json::parse(kGroupsAnswer), 1, 2},
  };
  connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restartWith({{"methods", {{"getProxies", {{{"data", c.answer}}}}}}});
    // A placeholder group, so that a size of 0 afterwards shows that the list was overwritten and
    // not merely left empty.
    providers_->groups.set(std::vector<records::Group>{records::Group{}});
    auto out = finish(controller_->updateGroups());
    EXPECT_FALSE(out->error);  // never fails
    EXPECT_EQ(count("getProxies"), c.asked);
    EXPECT_EQ(providers_->groups.value().size(), c.groups);
  }
  // No answer within 5 seconds is an empty answer too.
  restartWith({{"methods", {{"getProxies", Json::array()}}}});
  // With 1 s steps each unanswered request takes about five steps, some 250 ms of real time, to
  // run out.
  finish(controller_->updateGroups(), Millis(1'000));
  EXPECT_EQ(count("getProxies"), 3);
  EXPECT_TRUE(providers_->groups.value().empty());
}

TEST_F(AppControllerE2E, TheAppPicksALineAndGlobalFollowsIt) {
  connect({{"methods", {{"getProxies", {{{"data", Json::parse(kGroupsAnswer)}}}}}}});
  // The groups are read once here and stay in the providers across the core restarts below; the
  // cases pick from them.
  finish(controller_->updateGroups());

  struct Case {
    const char* name;
    records::Mode mode;
    std::string expectedLog;
    std::vector<std::string> changes;  // "group -> line" sent to the core, in order
  };
  const std::vector<Case> cases = {
      {"direct mode changes nothing", records::Mode::direct, "直连模式，不需要自动选择节点", {}},
      // The info node, the automatic group and DIRECT are skipped; the line goes out after the
      // debounce.
      {"rule mode", records::Mode::rule, "自动选择节点: Proxy -> hk", {"Proxy -> hk"}},
      // GLOBAL lists the main group: it is pointed at the group, not at the line.
      {"global mode",
       records::Mode::global,
       "自动选择节点: Proxy -> hk",
       {"GLOBAL -> Proxy", "Proxy -> hk"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restartWith({{"methods", {{"getProxies", {{{"data", Json::parse(kGroupsAnswer)}}}}}}});
    // Drops the choice left by the case before, so that "hk" found at the end was written by this
    // one.
    providers_->putProfile([&] {
      records::Profile p = profile();
      p.selectedMap = {};
      return p;
    }());
    // Written straight into the settings, because setMode(global) sends a changeProxy of its own,
    // which would add to the count.
    providers_->patchDraylConfig.update([&](const records::DraylConfig& config) {
      records::DraylConfig changed = config;
      changed.mode = c.mode;
      return changed;
    });
    LogLines log;
    finish(controller_->autoSelectLine());
    clock_.advance(Millis(600));  // the debounced changeProxy
    // The debouncer is shared by the process and keyed by tag, so this waits for the scheduled run
    // to have begun. The answers are waited for separately below.
    ASSERT_TRUE(runUntil([&] {
      return state::Debouncer::instance().isPending(records::FunctionTag::changeProxy) == false;
    }));
    // Each change is followed by a new reading of the groups. Waiting for those as well keeps one
    // case's requests from running into the next core. In direct mode both numbers are 0 and the
    // wait ends at once.
    ASSERT_TRUE(runUntil([&] {
      return count("changeProxy") == static_cast<int>(c.changes.size()) &&
             count("getProxies") >= static_cast<int>(c.changes.size());
    }));
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines[0], c.expectedLog);
    std::vector<std::string> sent;
    std::istringstream in(dir_.Read("data.txt"));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("changeProxy\t", 0) != 0) continue;
      // 12 is the length of "changeProxy" plus the tab. The data is a JSON string holding JSON,
      // hence the two parses.
      const Json data = Json::parse(Json::parse(line.substr(12)).get<std::string>());
      sent.push_back(data["group-name"].get<std::string>() + " -> " +
                     data["proxy-name"].get<std::string>());
    }
    // Both sides are sorted, so the comparison covers which changes were sent and how often, not
    // which came first.
    std::sort(sent.begin(), sent.end());
    std::vector<std::string> expected = c.changes;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sent, expected);
    if (c.mode == records::Mode::direct) {
      EXPECT_TRUE(profile().selectedMap.empty());
    } else {
      EXPECT_EQ(*profile().selectedMap.Find("Proxy"), "hk");
    }
  }
}

// Connected right after a pick, before its debounce ran out: the core is on the picked line
// before its listeners open, and the debounce does not send the pick again.
TEST_F(AppControllerE2E, AConnectRightAfterAPickOpensTheListenersOnThePickedLine) {
  connect({{"methods", {{"getProxies", {{{"data", Json::parse(kGroupsAnswer)}}}}}}});
  finish(controller_->updateGroups());
  controller_->selectProxy("Proxy", "jp");
  controller_->scheduleChangeProxy("Proxy", "jp");
  // The manual clock does not move during this call, so a changeProxy seen now was sent by the
  // connect itself and not by the debounce.
  finish(controller_->updateRunningState(true));
  const std::vector<std::string> methods = received();
  const auto at = [&](const char* method) {
    // A method that was not received gets the position past the end, so a missing changeProxy
    // fails the comparison below.
    return std::find(methods.begin(), methods.end(), method) - methods.begin();
  };
  ASSERT_LT(at("changeProxy"), at("startListener"))
      << "the listeners opened before the core had the pick";
  EXPECT_EQ(lastData("changeProxy"), (Json{{"group-name", "Proxy"}, {"proxy-name", "jp"}}));

  // Moves past the debounce. The scheduled run still takes place but finds the pick already sent,
  // so the count stays at 1.
  clock_.advance(Millis(600));
  ASSERT_TRUE(runUntil(
      [&] { return !state::Debouncer::instance().isPending(records::FunctionTag::changeProxy); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(count("changeProxy"), 1);
}

// All three members of "Proxy" are skipped when picking: an info node, an automatic group and
// REJECT. GLOBAL can still be pointed at "Proxy", as that needs the group and not a line in it.
TEST_F(AppControllerE2E, WithOnlyInfoNodesAndAutomaticGroupsNoLineIsPickedButGlobalIsPointed) {
  const Json answer = Json::parse(R"({
    "GLOBAL": {"name": "GLOBAL", "type": "Selector", "all": ["Proxy", "Auto"], "now": "Auto"},
    "Proxy": {"name": "Proxy", "type": "Selector", "all": ["官网 example.com", "Auto", "REJECT"],
              "now": "Auto"},
    "Auto": {"name": "Auto", "type": "URLTest", "all": [], "now": ""},
    "REJECT": {"name": "REJECT", "type": "Reject"},
    "官网 example.com": {"name": "官网 example.com", "type": "Direct"}
  })");
  connect({{"methods", {{"getProxies", {{{"data", answer}}}}}}});
  finish(controller_->updateGroups());
  LogLines log;
  controller_->setMode(records::Mode::global);
  EXPECT_EQ(profile().currentGroupName, "GLOBAL");
  // setMode returns before its request has reached the core, so the record has to be waited for.
  ASSERT_TRUE(runUntil([&] { return count("changeProxy") == 1; }));
  finish(controller_->autoSelectLine());
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines[0], "选择的节点组为空，无法自动选择节点");
  // Still the request from setMode: the automatic pick that found no line has not sent another
  // target.
  EXPECT_EQ(lastData("changeProxy"), (Json{{"group-name", "GLOBAL"}, {"proxy-name", "Proxy"}}));
  EXPECT_EQ(*profile().selectedMap.Find("GLOBAL"), "Proxy");

  // Rule mode leaves the current group alone.
  providers_->putProfile([&] {
    records::Profile p = profile();
    p.currentGroupName = "Proxy";
    return p;
  }());
  controller_->setMode(records::Mode::rule);
  EXPECT_EQ(profile().currentGroupName, "Proxy");
  EXPECT_EQ(providers_->patchDraylConfig.value().mode, records::Mode::rule);
}

// Follows one connection from on, through a second on, to off. The stamp of the profile file
// decides whether switching on also schedules an apply: 1000 against the applied 1000 does not,
// 5000 against 1000 does.
TEST_F(AppControllerE2E, RunningStatePollsTrafficAndOffClearsIt) {
  connect();
  finish(controller_->setupDraylConfig());  // applied with the file of stamp 1000
  auto on = finish(controller_->updateRunningState(true));
  EXPECT_FALSE(on->error);
  ASSERT_TRUE(global_.startTime());
  const QDateTime started = *global_.startTime();
  // The first pass runs at once; a tick while a pass still waits for the core is dropped.
  ASSERT_TRUE(runUntil([&] { return count("getTotalTraffic") == 1 && !global_.updateRunning(); }));
  // One tick of the status timer. It is the first time the clock moves since the start, so the run
  // time below is exactly 1000 ms.
  clock_.advance(Millis(1'000));
  ASSERT_TRUE(runUntil([&] { return count("getTotalTraffic") == 2; }));
  ASSERT_TRUE(runUntil([&] { return providers_->traffics.value().items().size() == 2; }));
  EXPECT_EQ(providers_->totalTraffic.value().up.bytes, 10);
  EXPECT_EQ(providers_->runTime.value(), std::optional<std::int64_t>(1'000));
  EXPECT_FALSE(state::Debouncer::instance().isPending(records::FunctionTag::applyProfile));

  // On again (after a core restart): the run time goes on from the first start; a profile file
  // rewritten since it was sent is applied again.
  files_.stamp = 5'000;
  finish(controller_->updateRunningState(true));
  EXPECT_EQ(*global_.startTime(), started);
  EXPECT_TRUE(state::Debouncer::instance().isPending(records::FunctionTag::applyProfile));
  clock_.advance(Millis(600));
  ASSERT_TRUE(runUntil([&] { return controller_->appliedProfileStamp() == 5'000; }));

  auto off = finish(controller_->updateRunningState(false));
  EXPECT_FALSE(off->error);
  EXPECT_FALSE(global_.startTime());
  EXPECT_FALSE(global_.updateTimerActive());
  EXPECT_TRUE(providers_->traffics.value().items().empty());
  EXPECT_EQ(providers_->totalTraffic.value().up.bytes, 0);
  EXPECT_FALSE(providers_->runTime.value());
  // resetTraffic may arrive after the task has ended, so it is waited for, not just counted.
  ASSERT_TRUE(runUntil([&] { return count("resetTraffic") == 1; }));
  EXPECT_EQ(count("stopListener"), 1);
  // Had the timer survived, the 3 seconds below would bring further polls; the number must stay as
  // it is now.
  const int polls = count("getTraffic");
  clock_.advance(Millis(3'000));
  QCoreApplication::processEvents();
  EXPECT_EQ(count("getTraffic"), polls);
}

// The files are cleared for both profiles, the second included although it is not the current one.
TEST_F(AppControllerE2E, RemovingAllProfilesStopsTheConnectionAndReadsTheGroupsAgain) {
  connect();
  records::Profile second;
  second.id = "p2";
  providers_->putProfile(second);
  auto out = finish(controller_->removeAllProfiles());
  EXPECT_FALSE(out->error);
  EXPECT_EQ(files_.cleared, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_TRUE(providers_->profiles.value().empty());
  EXPECT_FALSE(providers_->currentProfileId.value());
  EXPECT_EQ(count("stopListener"), 1);
  // At least one, since an empty answer makes the controller ask again.
  EXPECT_GE(count("getProxies"), 1);
}

TEST_F(AppControllerE2E, TheTrayIsHandedTheTrayStateInForce) {
  connect();
  // Declared before the controller that points to it, so it outlives it.
  RecordingTray tray;
  // A second controller over the same state and API. Its Parts end at the tray, so it is made
  // without a controller secret.
  AppController withTray(AppController::Parts{*api_, global_, *providers_, files_, helper_,
                                              [this] { return countRestart(&restarts_); }, nullptr,
                                              QStringLiteral("/home/u/.nv"), &tray});
  finish(withTray.updateTray());
  providers_->patchDraylConfig.update([](const records::DraylConfig& config) {
    records::DraylConfig changed = config;
    changed.mode = records::Mode::global;
    return changed;
  });
  finish(withTray.updateTray());
  // Exactly two: the change of mode did not reach the tray by itself, only the updateTray calls
  // did.
  ASSERT_EQ(tray.shown.size(), 2u);
  EXPECT_EQ(tray.shown[0].mode, records::Mode::rule);
  EXPECT_EQ(tray.shown[1].mode, records::Mode::global);
  EXPECT_FALSE(tray.shown[1].isStart);
  // Without a tray there is nothing to update, and nothing fails.
  EXPECT_FALSE(finish(controller_->updateTray())->error);
}

}  // namespace
}  // namespace nerovik::control
