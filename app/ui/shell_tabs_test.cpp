/*
 * Exercises tab switching with fake providers and a clock moved by hand, so refresh ages are
 * exact. Each test attaches the providers before its first switch, since the default callbacks
 * report no provider as existing. The refresh log keeps order and repeats, so comparing it whole
 * also catches an extra refresh.
 */
#include "app/ui/shell_tabs.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/runtime/manual_clock.h"

namespace nerovik::ui {
namespace {

using records::NvTab;
using runtime::Millis;

struct Providers {
  std::set<std::string> created{"plansProvider", "ordersProvider"};
  std::vector<std::string> refreshed;
  // The callbacks capture `this`, so the object must stay in place and alive while `tabs` can
  // still switch.
  void attach(ShellTabs& tabs) {
    tabs.setDataProviders([this](const std::string& p) { refreshed.push_back(p); },
                          [this](const std::string& p) { return created.count(p) > 0; });
  }
};

TEST(ShellTabsTest, PlansTwiceWithinAMinuteRefreshesOnce) {
  runtime::ManualClock clock;
  ShellTabs tabs;
  Providers providers;
  providers.attach(tabs);

  tabs.switchTo(NvTab::plans);
  clock.advance(Millis(59'900));
  tabs.switchTo(NvTab::plans);
  EXPECT_EQ(providers.refreshed, std::vector<std::string>{"plansProvider"});

  // The switch at 59.9 s must not have renewed the stamp, or its age here would be 0.1 s; exactly
  // 60 s already counts as stale.
  clock.advance(Millis(100));  // 60 s after the refresh
  tabs.switchTo(NvTab::plans);
  EXPECT_EQ(providers.refreshed, (std::vector<std::string>{"plansProvider", "plansProvider"}));
}

TEST(ShellTabsTest, ProviderNotCreatedIsStampedButNotRefreshed) {
  runtime::ManualClock clock;
  ShellTabs tabs;
  Providers providers;
  providers.attach(tabs);

  tabs.switchTo(NvTab::notices);
  EXPECT_TRUE(providers.refreshed.empty());
  EXPECT_TRUE(tabs.stamps().stamps().count("noticesProvider"));
  // With the provider now present, only the stamp can hold the refresh back.
  providers.created.insert("noticesProvider");
  clock.advance(Millis(1000));
  tabs.switchTo(NvTab::notices);  // stamped 1 s ago: still fresh
  EXPECT_TRUE(providers.refreshed.empty());

  tabs.switchTo(NvTab::home);
  tabs.switchTo(NvTab::lines);
  tabs.switchTo(NvTab::me);
  EXPECT_TRUE(providers.refreshed.empty());  // tabs without data
}

TEST(ShellTabsTest, CurrentTabAgainStillPopsPagesAndSignOutResets) {
  runtime::ManualClock clock;
  ShellTabs tabs;
  Providers providers;
  providers.attach(tabs);
  QSignalSpy pops(&tabs, &ShellTabs::popToFirstPage);
  QSignalSpy changes(&tabs, &ShellTabs::currentTabChanged);

  tabs.switchTo(NvTab::orders);
  tabs.setStackDepth(3);
  tabs.switchTab(records::EnumIndex(NvTab::orders));
  // Home to Orders emits both signals; Orders again emits only the pop.
  EXPECT_EQ(pops.count(), 2);
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(tabs.stackDepth(), 1);

  tabs.setStackDepth(150);
  EXPECT_EQ(tabs.stackDepth(), 99);

  tabs.resetAfterSignOut();
  EXPECT_EQ(tabs.current(), NvTab::home);
  EXPECT_EQ(tabs.stackDepth(), 1);
  // Right after signing in again, Orders refreshes though the last refresh is seconds old.
  clock.advance(Millis(5000));
  tabs.switchTo(NvTab::orders);
  // The second entry depends on the reset clearing the stamps: 5 s is well within the minute.
  EXPECT_EQ(providers.refreshed, (std::vector<std::string>{"ordersProvider", "ordersProvider"}));
}

}  // namespace
}  // namespace nerovik::ui
