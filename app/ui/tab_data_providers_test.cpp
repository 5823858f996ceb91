#include "app/ui/tab_data_providers.h"

#include <gtest/gtest.h>

#include "app/runtime/manual_clock.h"

namespace nerovik::ui {
namespace {

using records::NvTab;

// A tab whose provider nobody added, or whose registry the tabs do not use, is reported, and
// selecting it loads nothing; once wired, selecting the tab refreshes exactly that provider.
TEST(TabDataProvidersTest, ReportsUnwiredProvidersAndRefreshesTheWiredOnes) {
  runtime::ManualClock clock;
  ShellTabs tabs;
  TabDataProviders providers;
  const std::vector<std::string> all{"plansProvider", "ordersProvider", "noticesProvider"};
  EXPECT_EQ(providers.unwired(), all);

  // Added but not attached: the tabs still refresh nothing.
  std::vector<std::string> refreshed;
  providers.add("plansProvider", [&] { refreshed.push_back("plans"); });
  providers.add("noticesProvider", [&] { refreshed.push_back("notices"); });
  EXPECT_EQ(providers.unwired(), all);
  providers.attachTo(tabs);
  EXPECT_EQ(providers.unwired(), std::vector<std::string>{"ordersProvider"});

  tabs.switchTo(NvTab::plans);
  tabs.switchTo(NvTab::orders);
  tabs.switchTo(NvTab::notices);
  tabs.switchTo(NvTab::me);
  EXPECT_EQ(refreshed, (std::vector<std::string>{"plans", "notices"}));

  providers.add("ordersProvider", [&] { refreshed.push_back("orders"); });
  EXPECT_TRUE(providers.unwired().empty());
}

}  // namespace
}  // namespace nerovik::ui
