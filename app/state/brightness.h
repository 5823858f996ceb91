#pragma once

#include <optional>

#include "app/state/app_state.h"
#include "app/state/state_cell.h"

namespace nerovik::state {

// The desktop's current light or dark setting. The desktop layer provides the real one.
class BrightnessSource {
 public:
  virtual ~BrightnessSource() = default;
  virtual Brightness current() const = 0;
};

// Called when the desktop's light or dark setting changed: stores the current one.
inline void onPlatformBrightnessChanged(const BrightnessSource& source,
                                        StateCell<std::optional<Brightness>>& appBrightness) {
  appBrightness.set(std::optional<Brightness>(source.current()));
}

}  // namespace nerovik::state
