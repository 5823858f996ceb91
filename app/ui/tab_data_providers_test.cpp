#include "app/ui/tab_data_providers.h"

#include <gtest/gtest.h>

#include "app/runtime/manual_clock.h"

namespace nerovik::ui {
namespace {

using records::NvTab;

// A tab whose provider nobody added is reported, and selecting it loads nothing; once added,
// selecting the tab refreshes exactly that provider.
TEST(TabDataProvidersTest, ReportsUnwiredProvidersAndRefreshesTheWiredOnes) {
  runtime::ManualClock clock;
  ShellTabs tabs;
  TabDataProviders providers;
  providers.attachTo(tabs);
  EXPECT_EQ(providers.unwired(),
            (std::vector<std::string>{"plansProvider", "ordersProvider", "noticesProvider"}));

  std::vector<std::string> refreshed;
  providers.add("plansProvider", [&] { refreshed.push_back("plans"); });
  providers.add("noticesProvider", [&] { refreshed.push_back("notices"); });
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
