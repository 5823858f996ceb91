/*
 * Sets values through the app-wide notifiers and checks the result in the computed values and in
 * the records the global state holds. The provider container is built after the Fixture, because
 * its notifiers start from the records found there. Listener counters separate the two kinds of
 * change: a notifier announces a newly stored object even when it is equal, while a computed value
 * announces only a different content. The last test puts a QObject wrapper over the connection
 * info and counts its signals.
 */
#include "app/state/app_providers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>
#include <vector>

#include "app/shell/app_log.h"
#include "app/state/app_controller.h"
#include "app/state/connection_info_object.h"

namespace nerovik::state {
namespace {

// The app-wide state after start-up: a runtime record and a loaded settings record.
struct Fixture {
  // Both records must be in place before AppProviders is built on this state. The settings are a
  // default-constructed Config, so the tests begin without profiles and without a current profile.
  Fixture() {
    global.init(10);
    global.setConfig(std::make_shared<const records::Config>());
  }
  AppGlobalState global;
};

// The listener reads the global state from inside the notification, so it would still find the old
// list there if the write-back ran after the listeners.
TEST(AppProvidersTest, ChangesAreWrittenBackBeforeListenersHear) {
  Fixture f;
  AppProviders providers(f.global);
  EXPECT_EQ(providers.groups.debugName(), "groupsProvider");
  std::vector<size_t> seenInGlobal;
  auto listener = providers.groups.listen([&](const auto&, const auto& next) {
    seenInGlobal.push_back(f.global.appState()->groups.size());
    EXPECT_EQ(next->size(), f.global.appState()->groups.size());
  });
  // The first two calls each store a fresh list and are both heard, although the lists are equal.
  // The third hands back what the notifier already holds and is dropped, hence two entries of size
  // 1 and not three.
  providers.groups.set(std::vector<records::Group>{records::Group{}});
  providers.groups.set(std::vector<records::Group>{records::Group{}});  // equal, new list
  providers.groups.set(providers.groups.get());                         // the same list
  EXPECT_EQ(seenInGlobal, (std::vector<size_t>{1, 1}));

  providers.currentProfileId.set(std::optional<std::string>("p1"));
  EXPECT_EQ(f.global.config()->currentProfileId, "p1");
  providers.currentProfileId.set(std::optional<std::string>());
  EXPECT_FALSE(f.global.config()->currentProfileId.has_value());  // none is written as none

  // Each write-back changes only its own field; other fields keep their values.
  providers.sortNum.set(std::int64_t{7});
  providers.localIp.set(std::optional<std::string>("10.0.0.2"));
  EXPECT_EQ(f.global.appState()->sortNum, 7);
  EXPECT_EQ(f.global.appState()->groups.size(), 1u);
  EXPECT_EQ(f.global.appState()->localIp, "10.0.0.2");

  // A provider container made later starts from the written-back values.
  AppProviders again(f.global);
  EXPECT_EQ(again.sortNum.value(), 7);
  EXPECT_EQ(again.groups.value().size(), 1u);
}

// Runtime fields change many times a second; the record is copied once when read after a burst,
// with every field at its last value, and a whole record set later replaces waiting changes.
TEST(AppProvidersTest, ABurstOfRuntimeChangesCopiesTheRecordOnceWhenRead) {
  Fixture f;
  AppProviders providers(f.global);
  const auto before = f.global.appState();
  for (int i = 1; i <= 100; ++i) {
    addTo(providers.logs, records::Log{records::LogLevel::info, std::to_string(i), ""});
    providers.runTime.set(std::optional<std::int64_t>(i * 1000));
  }
  providers.sortNum.set(std::int64_t{3});
  // This one read folds in the 201 changes above: 100 log entries, 100 run times and the sort
  // number. Reading again returns the same pointer, because nothing is waiting any more.
  const auto after = f.global.appState();
  EXPECT_NE(after, before);
  EXPECT_EQ(f.global.appState(), after);  // no copy without a change
  EXPECT_EQ(after->runTime, 100000);
  EXPECT_EQ(after->sortNum, 3);
  ASSERT_EQ(after->logs.items().size(), 100u);
  EXPECT_EQ(after->logs.items().back().payload, "100");
  EXPECT_TRUE(before->logs.items().empty());  // a record once read never changes

  // Two containers over one state (as in a test of a screen): the last change counts.
  AppProviders second(f.global);
  // Both orders are tried: 5 from the second container, then 6 from the first, gives 6; 8 from the
  // first, then 7 from the second, gives 7. The order of the changes decides, not the order in
  // which the containers were built.
  second.sortNum.set(std::int64_t{5});
  providers.sortNum.set(std::int64_t{6});
  EXPECT_EQ(f.global.appState()->sortNum, 6);
  providers.sortNum.set(std::int64_t{8});
  second.sortNum.set(std::int64_t{7});
  EXPECT_EQ(f.global.appState()->sortNum, 7);

  // The 4 is still waiting when the whole record is replaced. If it were applied on top of the
  // replacement, the read below would give 4 instead of 9.
  providers.sortNum.set(std::int64_t{4});
  auto replaced = std::make_shared<AppState>(*after);
  replaced->sortNum = 9;
  f.global.setAppState(replaced);
  EXPECT_EQ(f.global.appState()->sortNum, 9);
}

TEST(AppProvidersTest, ConfigStateFollowsTheSettingsByValue) {
  Fixture f;
  AppProviders providers(f.global);
  int configChanges = 0, themeChanges = 0;
  auto a = providers.configState.listen([&](const auto&, const auto&) { ++configChanges; });
  auto b = providers.themeSetting.listen([&](const auto&, const auto&) { ++themeChanges; });
  // The theme notifier announces the copy as a new object. The computed configuration still equals
  // its previous value, so its own listener stays silent.
  providers.themeSetting.set(records::ThemeProps(providers.themeSetting.value()));  // equal copy
  EXPECT_EQ(themeChanges, 1);
  EXPECT_EQ(configChanges, 0);
  providers.appSetting.update([](records::AppSettingProps s) {
    s.autoLaunch = !s.autoLaunch;
    return s;
  });
  EXPECT_EQ(configChanges, 1);
  EXPECT_TRUE(providers.configState.value() == *f.global.config());
}

// The tray watches only whether the connection is on, not each run-time tick.
TEST(AppProvidersTest, TrayStateIgnoresRunTimeTicks) {
  Fixture f;
  AppProviders providers(f.global);
  int trayChanges = 0;
  auto a = providers.trayState.listen([&](const auto&, const auto&) { ++trayChanges; });
  // Six sets, from 0 to 5000, make one tray change, from off to on; the other ticks leave the tray
  // state equal. Clearing the run time below makes the second.
  for (std::int64_t ms = 0; ms <= 5000; ms += 1000)
    providers.runTime.set(std::optional<std::int64_t>(ms));
  EXPECT_EQ(trayChanges, 1);
  EXPECT_TRUE(providers.trayState.value().isStart);
  providers.runTime.set(std::optional<std::int64_t>());
  EXPECT_EQ(trayChanges, 2);
}

TEST(AppProvidersTest, PutProfileKeepsLabelsUniqueAndTheStoredSettingsFollow) {
  Fixture f;
  AppProviders providers(f.global);
  records::Profile home;
  home.id = "a";
  home.label = "Home";
  providers.putProfile(home);
  // Another id with the same label: the profile is appended, and its label gets the suffix because
  // "a" already holds the plain one.
  home.id = "b";
  home.isUpdating = true;
  providers.putProfile(home);
  const auto& list = providers.profiles.value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].label, "Home(1)");
  EXPECT_FALSE(list[1].isUpdating);
  ASSERT_EQ(f.global.config()->profiles.size(), 2u);
  EXPECT_EQ(f.global.config()->profiles[1].label, "Home(1)");
}

TEST(AppProvidersTest, CoreStateAndSetupKey) {
  Fixture f;
  AppProviders providers(f.global);
  // The name is empty without a current profile, falls back to the id "p1" while the profile has
  // no label, and becomes the label once there is one.
  EXPECT_EQ(providers.coreState.value().currentProfileName, "");
  records::Profile profile;
  profile.id = "p1";
  providers.putProfile(profile);
  providers.currentProfileId.set(std::optional<std::string>("p1"));
  EXPECT_EQ(providers.coreState.value().currentProfileName, "p1");
  profile.label = "Home";
  providers.putProfile(profile);
  EXPECT_EQ(providers.coreState.value().currentProfileName, "Home");
  EXPECT_EQ(providers.profiles.value().size(), 1u);

  // The DNS section counts only while the settings override it.
  int setupChanges = 0;
  auto a = providers.needSetup.listen([&](const auto&, const auto&) { ++setupChanges; });
  auto editDns = [&] {
    providers.patchDraylConfig.update([](records::DraylConfig c) {
      c.dns.enable = !c.dns.enable;
      return c;
    });
  };
  // This edit does not reach the key while the override is off. Switching the override on is
  // change 1, and the same kind of edit then is change 2.
  editDns();
  EXPECT_EQ(setupChanges, 0);
  providers.overrideDns.set(true);
  EXPECT_EQ(setupChanges, 1);
  editDns();
  EXPECT_EQ(setupChanges, 2);
  // Only the current script's content counts.
  providers.scriptState.update([](records::ScriptProps s) {
    s.scripts.push_back({"other", "Other", "x"});
    return s;
  });
  EXPECT_EQ(setupChanges, 2);
  // Making the script current brings its content into the key (3); editing that content changes
  // the key again (4), although the current id stays the same.
  providers.scriptState.update([](records::ScriptProps s) {
    s.currentId = "other";
    return s;
  });
  EXPECT_EQ(setupChanges, 3);
  providers.scriptState.update([](records::ScriptProps s) {
    s.scripts[0].content = "y";
    return s;
  });
  EXPECT_EQ(setupChanges, 4);

  providers.removeProfile("nobody");  // a new list all the same
  EXPECT_EQ(providers.profiles.value().size(), 1u);
  providers.clearProfiles();
  EXPECT_TRUE(f.global.config()->profiles.empty());
}

TEST(AppProvidersTest, ConnectionInfoWhileOffShowsNoTraffic) {
  Fixture f;
  AppProviders providers(f.global);
  addTo(providers.traffics, records::Traffic{1, {10}, {20}});
  addTo(providers.traffics, records::Traffic{2, {30}, {40}});
  EXPECT_EQ(providers.connectionInfo.value().status, records::ConnStatus::off);
  EXPECT_EQ(providers.connectionInfo.value().down, 0);
  EXPECT_TRUE(providers.connectionInfo.value().downHistory.empty());
  // The flag gives `ing` only while there is no run time. It is still true when 1500 is set below,
  // and the status becomes `on` all the same.
  providers.connecting.set(true);
  EXPECT_EQ(providers.connectionInfo.value().status, records::ConnStatus::ing);
  providers.runTime.set(std::optional<std::int64_t>(1500));
  const auto& on = providers.connectionInfo.value();
  EXPECT_EQ(on.status, records::ConnStatus::on);
  EXPECT_EQ(on.runTime, 1500);
  EXPECT_EQ(on.up, 30);
  EXPECT_EQ(on.down, 40);
  EXPECT_EQ(on.downHistory, (std::vector<std::int64_t>{20, 40}));
  // The rates above came from the entry added last (30 and 40). With the list emptied, `down`
  // returns to 0 although the connection is still on.
  clearList(providers.traffics);
  EXPECT_EQ(providers.traffics.value().capacity(), 30u);
  EXPECT_EQ(providers.connectionInfo.value().down, 0);
}

TEST(AppProvidersTest, AppLogLinesReachLogsWatchers) {
  Fixture f;
  AppProviders providers(f.global);
  f.global.setAppController(std::make_shared<AppController>());
  std::vector<std::string> payloads;
  auto a = providers.logs.listen(
      [&](const auto&, const auto& next) { payloads.push_back(next->items().back().payload); });
  // The test does not write to `providers.logs` itself; one payload and one stored entry show that
  // the line arrives there exactly once.
  shell::AppLog::log("connected");
  EXPECT_EQ(payloads, std::vector<std::string>{"[Nerovik] connected"});
  EXPECT_EQ(f.global.appState()->logs.items().size(), 1u);
}

// The QML wrapper follows the provider only while its signal is connected.
TEST(ConnectionInfoObjectTest, ListensOnlyWhileWatched) {
  int argc = 0;
  // QCoreApplication keeps a reference to argc, so argc is declared first and outlives it.
  QCoreApplication app(argc, nullptr);
  Fixture f;
  AppProviders providers(f.global);
  ConnectionInfoObject object(providers.connectionInfo);
  EXPECT_FALSE(object.isListening());
  providers.runTime.set(std::optional<std::int64_t>(1000));
  EXPECT_EQ(object.status(), "on");  // reads are current without listening

  int emitted = 0;
  // The first connection to the signal registers one listener with the computed value, and losing
  // the last connection removes it: the listener count goes from 0 to 1 and back.
  auto connection = QObject::connect(&object, &ConnectionInfoObject::changed, [&] { ++emitted; });
  EXPECT_TRUE(object.isListening());
  EXPECT_EQ(providers.connectionInfo.listenerCount(), 1);
  providers.runTime.set(std::optional<std::int64_t>(2000));
  providers.runTime.set(std::optional<std::int64_t>(2000));  // no change
  EXPECT_EQ(emitted, 1);
  EXPECT_EQ(object.runTime(), 2000);

  QObject::disconnect(connection);
  EXPECT_FALSE(object.isListening());
  EXPECT_EQ(providers.connectionInfo.listenerCount(), 0);
  providers.runTime.set(std::optional<std::int64_t>(3000));
  EXPECT_EQ(emitted, 1);

  // Disconnecting everything at once is counted again once Qt lets go of its lock.
  QObject::connect(&object, &ConnectionInfoObject::changed, [&] { ++emitted; });
  QObject::connect(&object, &ConnectionInfoObject::changed, [&] { ++emitted; });
  EXPECT_TRUE(object.isListening());
  QObject::disconnect(&object, nullptr, nullptr, nullptr);
  QCoreApplication::processEvents();
  EXPECT_FALSE(object.isListening());
  EXPECT_EQ(providers.connectionInfo.listenerCount(), 0);
}

}  // namespace
}  // namespace nerovik::state
