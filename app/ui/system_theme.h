#pragma once

#include <memory>

#include "platform/color_scheme/color_scheme.h"

namespace nerovik::ui {

class UiTheme;

// Keeps the theme's system preference in step with the desktop's: read once now, then on each
// change the source reports. Lives as long as the follower object.
class SystemThemeFollower {
 public:
  SystemThemeFollower(std::unique_ptr<::platform::color_scheme::SchemeSource> source,
                      UiTheme& theme);

 private:
  std::unique_ptr<::platform::color_scheme::SchemeSource> source_;
};

}  // namespace nerovik::ui
