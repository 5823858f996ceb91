#include "app/state/app_sync_effects.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <string>
#include <vector>

#include "app/runtime/manual_clock.h"
#include "app/state/app_controller.h"
#include "app/state/provider_delay_state.h"
#include "app/state/sync_elements.h"
#include "app/storage/blob_store.h"
#include "app/storage/preferences_store.h"

namespace nerovik::state {
namespace {

using runtime::Millis;

// The effects that belong to the controller and the desktop: only counted here.
class CountingEffects : public SyncEffects {
 public:
  void savePreferences() override { calls.push_back("savePreferences"); }
  void setCoreState(const records::CoreState&) override { calls.push_back("setState"); }
  void updateDraylConfig() override { calls.push_back("updateConfig"); }
  void loadSavedDelays(const std::optional<std::string>&) override { calls.push_back("delays"); }
  void applyProfile() override { calls.push_back("applyProfile"); }
  void startLog() override { calls.push_back("startLog"); }
  void stopLog() override { calls.push_back("stopLog"); }
  void updateTray() override { calls.push_back("updateTray"); }
  void setSystemDns(bool) override { calls.push_back("systemDns"); }
  QCoro::Task<bool> setAutoLaunch(bool) override { co_return true; }
  std::vector<std::string> calls;
};

bool startedWithOneProfile(AppGlobalState& global) {
  global.init(10);
  records::Config config;
  records::Profile profile;
  profile.id = "p1";
  config.profiles = {profile};
  config.currentProfileId = "p1";
  global.setConfig(std::make_shared<const records::Config>(config));
  global.setAppController(std::make_shared<AppController>());
  return true;
}

// The root's sync elements over the real preferences file and delay cache in a temporary home.
struct App {
  runtime::ManualClock clock;
  QTemporaryDir home;
  AppGlobalState global;
  bool ready = startedWithOneProfile(global);
  AppProviders providers{global};
  storage::PreferencesStore preferences{home.path()};
  storage::BlobStore blobs{home.path(), preferences};
  ProviderDelayState delayState{providers};
  storage::DelayCache delayCache{blobs, delayState};
  CountingEffects others;
  AppSyncEffects effects{global, preferences, delayCache, others};
  Debouncer debouncer;
  SettingsSync settings{providers, debouncer, effects};
  CoreSync core{providers, global, debouncer, effects};
};

records::ThemeMode storedThemeMode(const QString& home) {
  storage::PreferencesStore reopened(home);
  const auto config = reopened.readConfig();
  return config ? config->themeProps.themeMode : records::ThemeMode::system;
}

TEST(AppSyncEffectsTest, SettingsReachThePreferencesFileAfterTheQuietPeriodOrAtPause) {
  App app;
  ASSERT_NE(storedThemeMode(app.home.path()), records::ThemeMode::dark);
  app.providers.themeSetting.update([](records::ThemeProps props) {
    props.themeMode = records::ThemeMode::dark;
    return props;
  });
  app.clock.advance(Millis(599));
  EXPECT_NE(storedThemeMode(app.home.path()), records::ThemeMode::dark);
  app.clock.advance(Millis(1));
  EXPECT_EQ(storedThemeMode(app.home.path()), records::ThemeMode::dark);

  app.providers.themeSetting.update([](records::ThemeProps props) {
    props.themeMode = records::ThemeMode::light;
    return props;
  });
  app.settings.onLifecycleChanged(AppLifecycleState::paused);
  EXPECT_EQ(storedThemeMode(app.home.path()), records::ThemeMode::light);
  EXPECT_TRUE(app.others.calls.empty());
}

// Re-applying the same profile empties the delay table; the saved delays come back into it.
TEST(AppSyncEffectsTest, ReapplyingTheSameProfileRestoresItsSavedDelays) {
  App app;
  const records::Delay measured{"sg-1", "https://probe.example/204", 120};
  app.delayState.setDelay(measured);
  app.delayCache.save({measured}, true);
  app.providers.overrideDns.set(true);  // the DNS section now counts: the profile is re-applied
  EXPECT_EQ(app.others.calls, std::vector<std::string>{"applyProfile"});
  EXPECT_EQ(app.delayState.delayOf(measured.url, measured.name), 120);
  EXPECT_EQ(app.delayState.lastTested().value().count("sg-1"), 1u);
}

TEST(AppSyncEffectsTest, AnotherProfileStartsWithoutDelays) {
  App app;
  const records::Delay measured{"sg-1", "https://probe.example/204", 120};
  app.delayState.setDelay(measured);
  app.delayCache.save({measured}, true);
  app.providers.currentProfileId.set(std::optional<std::string>("p2"));
  EXPECT_TRUE(app.providers.delayDataSource.value().empty());
}

}  // namespace
}  // namespace nerovik::state
