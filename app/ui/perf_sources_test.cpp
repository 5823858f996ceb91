#include "app/ui/perf_sources.h"

#include <gtest/gtest.h>

namespace nerovik::ui {
namespace {

using records::AuthStatus;
using records::NvTab;

TEST(PerfSourcesTest, RouteLabels) {
  const struct {
    AuthStatus status;
    NvTab tab;
    int depth;
    const char* label;
  } cases[] = {
      {AuthStatus::unknown, NvTab::home, 1, "unknown"},
      {AuthStatus::loggedOut, NvTab::orders, 3, "loggedOut"},  // a tab left from before
      {AuthStatus::loggedIn, NvTab::home, 1, "home"},
      {AuthStatus::loggedIn, NvTab::home, 2, "home+1"},
      {AuthStatus::loggedIn, NvTab::lines, 3, "lines+2"},
      {AuthStatus::loggedIn, NvTab::me, 0, "me"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(perfRouteLabel(c.status, c.tab, c.depth), c.label) << c.label;
}

}  // namespace
}  // namespace nerovik::ui
