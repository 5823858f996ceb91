#include "app/state/app_actions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "app/state/refresh_operations_test_support.h"
#include "app/storage/preferences_store.h"

namespace nerovik::state {
namespace {

bool started(AppGlobalState& global) {
  global.init(10);
  global.setConfig(std::make_shared<const records::Config>());
  return true;
}

struct Account {
  QTemporaryDir home;
  AppGlobalState global;
  bool ready = started(global);
  AppProviders providers{global};
  RecordingRefreshOperations panel;
  storage::PreferencesStore store{home.path()};
  AppActions actions{providers, panel, store};
};

TEST(AppActionsTest, TunSwitchFlipsOnlyWhenTheWantedStateDiffers) {
  Account account;
  int changes = 0;
  auto watcher = account.providers.patchDraylConfig.listen([&](auto&, auto&) { ++changes; });
  account.actions.setTunEnable(false);  // already off
  EXPECT_EQ(changes, 0);
  account.actions.setTunEnable(true);
  account.actions.setTunEnable(true);  // a second tap before the row shows the change
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(account.global.config()->patchDraylConfig.tun.enable);
  account.actions.setTunEnable(false);
  EXPECT_EQ(changes, 2);
  EXPECT_FALSE(account.global.config()->patchDraylConfig.tun.enable);
}

TEST(AppActionsTest, SystemProxyChoiceIsRecordedSoTheFirstConnectionKeepsIt) {
  Account account;
  ASSERT_TRUE(account.store.isAvailable());
  account.actions.setSystemProxy(false);
  EXPECT_FALSE(account.global.config()->networkProps.systemProxy);
  EXPECT_EQ(account.store.instance()->getBool(AppActions::kSystemProxyInitializedKey), true);
  // Another run reads it from the file.
  storage::PreferencesStore reopened(account.home.path());
  EXPECT_EQ(reopened.instance()->getBool(AppActions::kSystemProxyInitializedKey), true);
}

TEST(AppActionsTest, SystemProxyChangeStandsWhenThePreferenceCannotBeWritten) {
  QTemporaryDir home;
  ASSERT_TRUE(QDir(home.path()).mkdir("shared_preferences.json"));  // a directory: unreadable
  Account account;
  storage::PreferencesStore broken(home.path());
  ASSERT_FALSE(broken.isAvailable());
  AppActions actions(account.providers, account.panel, broken);
  actions.setSystemProxy(false);
  EXPECT_FALSE(account.global.config()->networkProps.systemProxy);
}

TEST(AppActionsTest, SettingsRowsChangeTheirMember) {
  Account account;
  account.actions.setAutoLaunch(true);
  account.actions.setThemeMode(records::ThemeMode::dark);
  account.actions.setLocale("en");
  EXPECT_TRUE(account.global.config()->appSetting.autoLaunch);
  EXPECT_EQ(account.global.config()->themeProps.themeMode, records::ThemeMode::dark);
  EXPECT_EQ(account.global.config()->appSetting.locale, "en");
  account.actions.setLocale(std::nullopt);  // back to the system's language
  EXPECT_EQ(account.global.config()->appSetting.locale, std::nullopt);
}

}  // namespace
}  // namespace nerovik::state
