#pragma once
// The process-wide "unified-delay" switch: when on, a delay test measures a second HEAD
// exchange over the already open connection instead of dial plus first exchange.
#include <atomic>

namespace tarsel::adapter {

std::atomic<bool>& UnifiedDelay();

}  // namespace tarsel::adapter
