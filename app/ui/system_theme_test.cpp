/*
 * Checks that a desktop scheme change reaches the theme through the follower, and that a chosen
 * mode hides it.
 */
#include "app/ui/system_theme.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/ui/ui_theme.h"

namespace nerovik::ui {
namespace {

using platform::color_scheme::FakeSchemeSource;
using platform::color_scheme::Scheme;

TEST(SystemThemeTest, DesktopTurningDarkSwitchesThePaletteLive) {
  UiTheme theme;
  auto source = std::make_unique<FakeSchemeSource>();
  auto* desktop = source.get();
  SystemThemeFollower follower(std::move(source), theme);
  // Created after the follower, so the scheme read in its constructor is not counted.
  QSignalSpy changes(&theme, &UiTheme::changed);
  EXPECT_EQ(theme.background().rgba(), 0xFFE8F1FBu);

  desktop->Change(Scheme::dark);
  EXPECT_TRUE(theme.dark());
  EXPECT_EQ(theme.background().rgba(), 0xFF0B111Bu);
  EXPECT_EQ(changes.count(), 1);

  theme.setMode("light");  // a chosen mode wins over the desktop
  EXPECT_FALSE(theme.dark());
  // The desktop's changes are still recorded while "light" is chosen, so returning to "system"
  // shows the latest one, dark.
  desktop->Change(Scheme::light);
  desktop->Change(Scheme::dark);
  EXPECT_FALSE(theme.dark());
  theme.setMode("system");
  EXPECT_TRUE(theme.dark());
}

}  // namespace
}  // namespace nerovik::ui
