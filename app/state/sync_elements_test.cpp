/*
 * Runs the sync elements over a real app-wide state and checks which effects they cause and when.
 * A test changes a provider, the elements react, and RecordingEffects appends one text per call,
 * so the order and number of effects can be compared. Time moves only when a test advances the
 * manual clock: undelayed effects show up at once, debounced ones after 600 ms without a further
 * change.
 */
#include "app/state/sync_elements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/runtime/manual_clock.h"
#include "app/runtime/sleep.h"
#include "app/state/app_controller.h"

namespace nerovik::state {
namespace {

using runtime::Millis;

// Records each effect by name, with what the app-wide state held at that moment where it matters.
class RecordingEffects : public SyncEffects {
 public:
  explicit RecordingEffects(AppGlobalState& global) : global_(global) {}

  void savePreferences() override {
    calls.push_back("savePreferences");
    // A copy of the record as it is now, so a test can compare what was saved at that moment with
    // later state.
    saved.push_back(*global_.config());
  }
  void setCoreState(const records::CoreState& state) override {
    calls.push_back("setState " + state.currentProfileName);
  }
  void updateDraylConfig() override { calls.push_back("updateConfig"); }
  void loadSavedDelays(const std::optional<std::string>& id) override {
    calls.push_back("loadDelays " + id.value_or("none"));
  }
  void applyProfile() override { calls.push_back("applyProfile"); }
  void startLog() override { calls.push_back("startLog"); }
  void stopLog() override { calls.push_back("stopLog"); }
  void updateTray() override { calls.push_back("updateTray"); }
  void setSystemDns(bool restore) override { calls.push_back(restore ? "restoreDns" : "setDns"); }
  // Like the system's entry: a request for the state it is in succeeds at once.
  QCoro::Task<bool> setAutoLaunch(bool wanted) override {
    calls.push_back(wanted ? "autoLaunch on" : "autoLaunch off");
    // Answers without suspending, which is what lets the put-back after a refusal finish without
    // another round.
    if (autoLaunchEntry == wanted) co_return true;
    // Leaves a 50 ms gap between request and answer in which a test can destroy the element.
    co_await runtime::sleepFor(Millis(50));
    if (autoLaunchRefused) co_return false;
    autoLaunchEntry = wanted;
    co_return true;
  }

  int count(const std::string& call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
  }

  std::vector<std::string> calls;
  std::vector<records::Config> saved;
  bool autoLaunchEntry = false;
  bool autoLaunchRefused = false;

 private:
  AppGlobalState& global_;
};

// The root's sync elements over a started app-wide state with a controller.
bool start(AppGlobalState& global) {
  global.init(10);
  global.setConfig(std::make_shared<const records::Config>());
  global.setAppController(std::make_shared<AppController>());
  return true;
}

// Members are built from top to bottom and destroyed in reverse. The elements therefore go before
// the effects, debouncer, providers and state they refer to, and the clock goes last. Keep this
// order when adding members.
struct Root {
  runtime::ManualClock clock;
  AppGlobalState global;
  // The bool carries no information; it lets start() run between the construction of two members.
  bool started = start(global);  // before the providers read it
  AppProviders providers{global};
  Debouncer debouncer;
  RecordingEffects effects{global};
  // Held by pointer so that a test can destroy this element alone.
  std::unique_ptr<WindowSync> window = std::make_unique<WindowSync>(providers, debouncer, effects);
  TraySync tray{providers, global, effects};
  SettingsSync settings{providers, debouncer, effects};
  CoreSync core{providers, global, debouncer, effects};
};

// Flips the flag relative to its current value, so two calls restore the first state.
void toggleTheme(AppProviders& providers) {
  providers.themeSetting.update([](records::ThemeProps props) {
    props.pureBlack = !props.pureBlack;
    return props;
  });
}

TEST(SyncElementsTest, ChangeAndChangeBackWithinTheQuietPeriodSavesOnce) {
  Root root;
  const records::Config stored = *root.global.config();
  toggleTheme(root.providers);
  root.clock.advance(Millis(300));
  toggleTheme(root.providers);
  // The second toggle at 300 ms restarts the quiet period, moving the save from 600 to 900 ms. The
  // clock is now at 899 ms, and the next step reaches 900.
  root.clock.advance(Millis(599));
  EXPECT_EQ(root.effects.count("savePreferences"), 0);
  root.clock.advance(Millis(1));
  ASSERT_EQ(root.effects.count("savePreferences"), 1);
  EXPECT_TRUE(root.effects.saved[0] == stored);  // the final value, equal to the stored one
  root.clock.advance(Millis(5000));
  EXPECT_EQ(root.effects.count("savePreferences"), 1);
}

TEST(SyncElementsTest, EqualThemeCopyNotifiesWatchersButSavesNothing) {
  Root root;
  int themeChanges = 0;
  auto watcher =
      root.providers.themeSetting.listen([&](const auto&, const auto&) { ++themeChanges; });
  // The copy is a new object, so the theme cell reports a change, but the settings record built
  // from it has the same value and SettingsSync ignores it.
  root.providers.themeSetting.set(records::ThemeProps(root.providers.themeSetting.value()));
  root.clock.advance(Millis(2000));
  EXPECT_EQ(themeChanges, 1);
  EXPECT_TRUE(root.effects.calls.empty());
}

// Every listener, and everything that reads AppGlobalState, sees the new value already.
TEST(SyncElementsTest, ListenersReadTheNewValueFromTheGlobalState) {
  Root root;
  std::vector<bool> seen;
  auto listener = root.providers.appSetting.listen([&](const auto&, const auto& next) {
    seen.push_back(root.global.config()->appSetting.autoLaunch == next->autoLaunch);
  });
  root.providers.appSetting.update([](records::AppSettingProps props) {
    props.autoLaunch = true;
    return props;
  });
  EXPECT_EQ(seen, std::vector<bool>{true});
  // Past the 600 ms quiet period, so the save has run once with the new flag.
  root.clock.advance(Millis(700));
  ASSERT_EQ(root.effects.saved.size(), 1u);
  EXPECT_TRUE(root.effects.saved[0].appSetting.autoLaunch);
}

TEST(SyncElementsTest, RunTimeTicksLeaveTheTrayAlone) {
  Root root;
  root.providers.runTime.set(std::optional<std::int64_t>(0));  // the connection starts
  for (std::int64_t ms = 1000; ms <= 10000; ms += 1000)
    root.providers.runTime.set(std::optional<std::int64_t>(ms));
  root.providers.runTime.set(std::optional<std::int64_t>());  // and stops
  // The run time changes twelve times: the start, ten ticks and the stop. Only the start and the
  // stop alter what the tray shows.
  EXPECT_EQ(root.effects.count("updateTray"), 2);
}

// Switching the mode changes the core's parameters and the settings, not the profile set-up.
TEST(SyncElementsTest, ModeSwitchUpdatesTheCoreAndSavesOnceWithoutReapplying) {
  Root root;
  root.providers.patchDraylConfig.update([](records::DraylConfig config) {
    config.mode = records::Mode::global;
    return config;
  });
  // Both debounced calls come due here. They have different tags, so neither replaces the other.
  root.clock.advance(Millis(600));
  EXPECT_EQ(root.effects.count("updateConfig"), 1);
  EXPECT_EQ(root.effects.count("savePreferences"), 1);
  EXPECT_EQ(root.effects.count("applyProfile"), 0);
  EXPECT_EQ(root.effects.count("updateTray"), 1);
}

TEST(SyncElementsTest, ProfileChangeReappliesAndResetsTheRunningData) {
  Root root;
  // Puts in one delay, so that the check for an empty table below proves it was cleared.
  root.providers.delayDataSource.set(records::DelayTable{{"http://t", {{"a", 10}}}});
  records::Profile profile;
  profile.id = "p1";
  root.providers.putProfile(profile);
  // Drops whatever adding the profile caused, so the counts below belong to the switch of the
  // current profile alone.
  root.effects.calls.clear();
  root.providers.currentProfileId.set(std::optional<std::string>("p1"));
  EXPECT_EQ(root.effects.count("loadDelays p1"), 1);
  EXPECT_EQ(root.effects.count("applyProfile"), 1);
  // The profile was given only an id, and the name sent to the core comes out as that id.
  EXPECT_EQ(root.effects.count("setState p1"), 1);
  // The recording loadSavedDelays loads nothing, so the cleared table stays empty.
  EXPECT_TRUE(root.global.appState()->delayMap.empty());
  EXPECT_EQ(root.global.appState()->logs.capacity(), 500u);
  EXPECT_EQ(root.global.appState()->requests.capacity(), 500u);
}

TEST(SyncElementsTest, OverrideOffIgnoresDnsEdits) {
  Root root;
  root.providers.patchDraylConfig.update([](records::DraylConfig config) {
    config.dns.ipv6 = !config.dns.ipv6;
    return config;
  });
  root.clock.advance(Millis(600));
  EXPECT_EQ(root.effects.count("applyProfile"), 0);
  EXPECT_EQ(root.effects.count("updateConfig"), 0);
  // The edit still changes the settings record, so it is saved although the core hears nothing of
  // it.
  EXPECT_EQ(root.effects.count("savePreferences"), 1);
}

TEST(SyncElementsTest, LogStreamFollowsOpenLogs) {
  Root root;
  for (bool open : {true, false, true}) {
    root.providers.appSetting.update([open](records::AppSettingProps props) {
      props.openLogs = open;
      return props;
    });
  }
  std::vector<std::string> logCalls;
  for (const auto& call : root.effects.calls)
    if (call.find("Log") != std::string::npos) logCalls.push_back(call);
  // The clock is never advanced: log calls are not debounced, so each switch is recorded at once
  // and in order.
  EXPECT_EQ(logCalls, (std::vector<std::string>{"startLog", "stopLog", "startLog"}));
}

TEST(SyncElementsTest, PauseSavesAtOnce) {
  Root root;
  toggleTheme(root.providers);
  root.settings.onLifecycleChanged(AppLifecycleState::inactive);
  // The toggle's own save is still waiting, as no time has passed. The one save counted after the
  // pause therefore comes from the lifecycle call.
  EXPECT_EQ(root.effects.count("savePreferences"), 0);
  root.settings.onLifecycleChanged(AppLifecycleState::paused);
  EXPECT_EQ(root.effects.count("savePreferences"), 1);
  EXPECT_TRUE(root.effects.saved[0] == *root.global.config());
}

TEST(SyncElementsTest, RefusedAutostartPutsTheSettingBackOnce) {
  Root root;
  root.effects.autoLaunchRefused = true;
  root.providers.appSetting.update([](records::AppSettingProps props) {
    props.autoLaunch = true;
    return props;
  });
  // Covers the whole round: the check starts at 600 ms and is refused at 650, the setting goes
  // back to false, and the second check at 1250 ms finds the entry already off.
  root.clock.advance(Millis(2000));
  EXPECT_FALSE(root.providers.appSetting.value().autoLaunch);
  EXPECT_EQ(root.providers.autoLaunchFailedCount.value(), 1);
  EXPECT_EQ(root.effects.count("autoLaunch on"), 1);
  // Putting the setting back asks for the state the entry is in: answered at once, no loop.
  EXPECT_EQ(root.effects.count("autoLaunch off"), 1);

  // Without the window element a late refusal leaves the setting alone.
  root.providers.appSetting.update([](records::AppSettingProps props) {
    props.autoLaunch = true;
    return props;
  });
  // 620 ms lies between the start of the check at 600 and its answer at 650.
  root.clock.advance(Millis(620));  // the check has started and waits for the system
  root.window.reset();
  root.clock.advance(Millis(1000));
  // The refusal arrived after the element was gone, so the setting stays on and the failure count
  // stays at 1.
  EXPECT_TRUE(root.providers.appSetting.value().autoLaunch);
  EXPECT_EQ(root.providers.autoLaunchFailedCount.value(), 1);
}

TEST(SyncElementsTest, NothingReachesTheControllerBeforeItExists) {
  runtime::ManualClock clock;
  AppGlobalState global;
  global.init(10);
  global.setConfig(std::make_shared<const records::Config>());
  AppProviders providers(global);
  Debouncer debouncer;
  RecordingEffects effects(global);
  // Only the elements that ask for a controller are built. A SettingsSync would record saves here,
  // since saving does not depend on one.
  TraySync tray(providers, global, effects);
  CoreSync core(providers, global, debouncer, effects);
  providers.currentProfileId.set(std::optional<std::string>("p1"));
  providers.runTime.set(std::optional<std::int64_t>(0));
  providers.patchDraylConfig.update([](records::DraylConfig config) {
    config.mode = records::Mode::direct;
    return config;
  });
  // Long enough for a debounced parameter update to have shown up if one had been scheduled.
  clock.advance(Millis(1000));
  EXPECT_TRUE(effects.calls.empty());
}

}  // namespace
}  // namespace nerovik::state
