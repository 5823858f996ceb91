/*
 * Pure mappings from each platform's raw setting to a Scheme, kept free of system calls so that
 * they build and can be tested anywhere.
 */
#include "platform/color_scheme/color_scheme.h"

namespace platform::color_scheme {

Scheme SchemeFromPortalValue(std::uint32_t value) {
  if (value == 1) return Scheme::dark;
  if (value == 2) return Scheme::light;
  return Scheme::noPreference;
}

Scheme SchemeFromGnomeSetting(std::string_view text) {
  // The tool ends its output with a newline; the single quotes stay, as the comparisons include
  // them.
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.remove_suffix(1);
  if (text == "'prefer-dark'") return Scheme::dark;
  if (text == "'prefer-light'") return Scheme::light;
  return Scheme::noPreference;
}

Scheme SchemeFromAppsUseLightTheme(std::uint32_t value) {
  return value == 0 ? Scheme::dark : Scheme::light;
}

}  // namespace platform::color_scheme
