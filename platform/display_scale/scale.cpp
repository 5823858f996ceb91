#include "platform/display_scale/display_scale.h"

namespace platform::display_scale {

Rect Scale(Rect rect, double scale) {
  return {static_cast<int>(rect.x * scale), static_cast<int>(rect.y * scale),
          static_cast<int>(rect.width * scale), static_cast<int>(rect.height * scale)};
}

}  // namespace platform::display_scale
