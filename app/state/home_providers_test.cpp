/*
 * Changes app-wide providers and checks what the home screen's computed values tell their
 * listeners. In each test the fixture, the providers and the home values are built in that order,
 * since each refers to the one before.
 */
#include "app/state/home_providers.h"

#include <gtest/gtest.h>

namespace nerovik::state {
namespace {

struct HomeFixture {
  HomeFixture() {
    global.init(10);
    // The settings record must exist before the providers are built: a GlobalStateNotifier reads
    // its starting value from it.
    global.setConfig(std::make_shared<const records::Config>());
  }
  AppGlobalState global;
};

TEST(HomeProvidersTest, ConnectStateFollowsConnectingAndReady) {
  HomeFixture f;
  AppProviders app(f.global);
  HomeProviders home(app);
  EXPECT_EQ(home.connectState.value(), (ConnectState{records::ConnStatus::off, false, true}));
  std::vector<ConnectState> seen;
  auto listener =
      home.connectState.listen([&](const auto&, const auto& next) { seen.push_back(*next); });
  app.connecting.set(true);
  app.init.set(true);
  app.runTime.set(std::optional<std::int64_t>(1000));
  // Three changes give three calls: setting connecting alters both the status and the flag, yet
  // the listener hears of it once.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (ConnectState{records::ConnStatus::ing, true, true}));
  EXPECT_EQ(seen[1], (ConnectState{records::ConnStatus::ing, true, false}));
  EXPECT_EQ(seen[2].status, records::ConnStatus::on);
}

TEST(HomeProvidersTest, QuickSettingsChangeOnlyWithAField) {
  HomeFixture f;
  AppProviders app(f.global);
  HomeProviders home(app);
  int changes = 0;
  auto listener = home.quickSettings.listen([&](const auto&, const auto&) { ++changes; });
  auto vpn = app.vpnSetting.value();
  vpn.enable = !vpn.enable;
  app.vpnSetting.set(vpn);  // recomputes, no field differs
  EXPECT_EQ(changes, 0);
  auto network = app.networkSetting.value();
  network.systemProxy = !network.systemProxy;
  app.networkSetting.set(network);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(home.quickSettings.value().systemProxy, network.systemProxy);
}

}  // namespace
}  // namespace nerovik::state
