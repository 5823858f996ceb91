#include "platform/display_scale/display_scale.h"

namespace platform::display_scale {

// Qt scales windows to the monitor's DPI itself; positions and sizes stay as given.
double ScaleFactorAt(int, int) {
  return 1.0;
}

}  // namespace platform::display_scale
