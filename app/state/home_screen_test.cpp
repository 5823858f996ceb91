/*
 * Checks the home screen's rules with plain values, without providers or a clock. The layout cases
 * sit on and around the bounds, and the server rates come from a fake list that answers or fails
 * at once, so the coroutine can be tested without an event loop.
 */
#include "app/state/home_screen.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <stdexcept>

namespace nerovik::state {
namespace {

TEST(HomeCardLayoutTest, SplitsOrStacksByWidth) {
  struct Case {
    double width;
    double visualWidth;
    double remaining;
    bool sideBySide;
    double cardHeight;
  };
  const Case cases[] = {
      {760, 349.6, 410.4, true, 236},  // 0.46 of the width
      {700, 340, 360, true, 236},      // the lower bound
      {590, 340, 250, false, 436},     // too little beside it: stacked
      {1000, 420, 580, true, 236},     // the upper bound
      {600, 340, 260, true, 236},      // exactly enough beside it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const auto layout = homeCardLayout(c.width);
    // 0.46 has no exact binary form, so the widths are compared with a tolerance.
    EXPECT_NEAR(layout.visualWidth, c.visualWidth, 1e-9);
    EXPECT_NEAR(layout.remainingWidth, c.remaining, 1e-9);
    EXPECT_EQ(layout.sideBySide, c.sideBySide);
    // Only the card grows when stacked; the visual keeps its height.
    EXPECT_EQ(layout.visualHeight, 236);
    EXPECT_EQ(layout.cardHeight, c.cardHeight);
  }
}

TEST(HomeScreenTest, PageBottomSpaceByLayoutAndSupport) {
  // The wide layout ignores the inset of 30; the narrow one below adds it, 160 + 30 = 190.
  EXPECT_EQ(pageBottomSpace(true, true, 30), 86);
  EXPECT_EQ(pageBottomSpace(true, false, 30), 20);
  EXPECT_EQ(pageBottomSpace(false, true, 30), 190);
  EXPECT_EQ(pageBottomSpace(false, false, 0), 100);
}

TEST(HomeScreenTest, UnseenNoticeOnlyWhenLoadedAndDifferent) {
  EXPECT_FALSE(hasUnseenNotice(std::nullopt, std::nullopt));  // not loaded yet, or none
  EXPECT_FALSE(hasUnseenNotice(std::nullopt, 4));
  EXPECT_TRUE(hasUnseenNotice(5, std::nullopt));
  EXPECT_TRUE(hasUnseenNotice(5, 4));
  EXPECT_FALSE(hasUnseenNotice(5, 5));
}

TEST(HomeScreenTest, ConnectStateFollowsTheConnectionInfo) {
  ConnectionInfo info;
  info.status = records::ConnStatus::ing;
  EXPECT_EQ(connectionState(info, true, false),
            (ConnectState{records::ConnStatus::ing, true, true}));
  info.status = records::ConnStatus::on;
  EXPECT_EQ(connectionState(info, false, true),
            (ConnectState{records::ConnStatus::on, false, false}));
}

TEST(HomeScreenTest, QuickSettingsReadTheSettings) {
  records::Config config;
  config.patchDraylConfig.mode = records::Mode::global;
  config.patchDraylConfig.tun.enable = true;
  config.networkProps.systemProxy = false;
  config.appSetting.autoLaunch = true;
  config.appSetting.locale = "zh_CN";
  config.themeProps.themeMode = records::ThemeMode::dark;
  // Picks the four parts of the settings record that the summary is made from.
  auto summary = [](const records::Config& c) {
    return quickSettingsOf(c.patchDraylConfig, c.networkProps, c.appSetting, c.themeProps);
  };
  const auto settings = summary(config);
  EXPECT_TRUE(settings.isGlobal);
  EXPECT_TRUE(settings.tunEnable);
  EXPECT_FALSE(settings.systemProxy);
  EXPECT_TRUE(settings.autoLaunch);
  EXPECT_EQ(settings.themeMode, records::ThemeMode::dark);
  EXPECT_EQ(settings.locale, "zh_CN");
  // Any mode other than global, here direct, clears the flag.
  config.patchDraylConfig.mode = records::Mode::direct;
  EXPECT_FALSE(summary(config).isGlobal);
}

// Answers a fixed list, or fails; counts the requests.
class FakeServerList : public ServerList {
 public:
  std::vector<PanelServer> servers;
  bool fail = false;
  int requests = 0;

  QCoro::Task<std::vector<PanelServer>> fetchServers() override {
    // Counted before the throw, so a failed request counts too.
    ++requests;
    // As this is a coroutine, the exception is kept in the task and rethrown where serverRates
    // awaits it, inside its try block.
    if (fail) throw std::runtime_error("network");
    co_return servers;
  }
};

// Works only with a list that answers without suspending: otherwise the result would be returned
// still empty, and the inner coroutine would later write through a pointer to a local that is
// gone.
std::map<std::string, double> ratesNow(bool loggedIn, ServerList& list) {
  auto task = serverRates(loggedIn, list);
  std::map<std::string, double> result;
  // The fake answers at once, so the eager task has finished already.
  [](QCoro::Task<std::map<std::string, double>> t,
     std::map<std::string, double>* out) -> QCoro::Task<> { *out = co_await t; }(std::move(task),
                                                                                 &result);
  return result;
}

TEST(HomeScreenTest, ServerRatesSkipUnratedAndStayEmptyWhenSignedOutOrFailing) {
  FakeServerList list;
  list.servers = {{"Tokyo", 1.5}, {"Osaka", std::nullopt}, {"Seoul", 1.0}};
  EXPECT_TRUE(ratesNow(false, list).empty());
  EXPECT_EQ(list.requests, 0);  // signed out: nothing is asked
  const auto rates = ratesNow(true, list);
  // Osaka has no rate and gets no entry, rather than an entry of zero.
  EXPECT_EQ(rates, (std::map<std::string, double>{{"Seoul", 1.0}, {"Tokyo", 1.5}}));
  list.fail = true;
  EXPECT_TRUE(ratesNow(true, list).empty());
  // One request that succeeded and one that failed; the signed-out call added none.
  EXPECT_EQ(list.requests, 2);
}

}  // namespace
}  // namespace nerovik::state
