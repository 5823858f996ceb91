/*
 * Checks the mappings from raw platform values to a Scheme with plain inputs, without a bus or
 * registry.
 */
#include <gtest/gtest.h>

#include "platform/color_scheme/color_scheme.h"

namespace platform::color_scheme {
namespace {

TEST(ColorSchemeValuesTest, Readings) {
  EXPECT_EQ(SchemeFromPortalValue(0), Scheme::noPreference);
  EXPECT_EQ(SchemeFromPortalValue(1), Scheme::dark);
  EXPECT_EQ(SchemeFromPortalValue(2), Scheme::light);
  // An unknown number must fall back to no preference, not to a theme.
  EXPECT_EQ(SchemeFromPortalValue(7), Scheme::noPreference);
  // With the trailing newline, as the tool prints it.
  EXPECT_EQ(SchemeFromGnomeSetting("'prefer-dark'\n"), Scheme::dark);
  EXPECT_EQ(SchemeFromGnomeSetting("'prefer-light'"), Scheme::light);
  EXPECT_EQ(SchemeFromGnomeSetting("'default'"), Scheme::noPreference);
  EXPECT_EQ(SchemeFromAppsUseLightTheme(0), Scheme::dark);
  EXPECT_EQ(SchemeFromAppsUseLightTheme(1), Scheme::light);
}

}  // namespace
}  // namespace platform::color_scheme
