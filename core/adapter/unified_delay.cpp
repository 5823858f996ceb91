#include "adapter/unified_delay.h"

namespace tarsel::adapter {

std::atomic<bool>& UnifiedDelay() {
  static std::atomic<bool> on{false};
  return on;
}

}  // namespace tarsel::adapter
