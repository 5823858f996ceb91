#include "common/ntp/clock.h"

#include <atomic>
#include <cstdint>

namespace tarsel::common::ntp {
namespace {

std::atomic<int64_t> offset_ns{0};

}  // namespace

void SetOffset(std::chrono::nanoseconds offset) {
  offset_ns.store(offset.count(), std::memory_order_relaxed);
}

std::chrono::nanoseconds Offset() {
  return std::chrono::nanoseconds(offset_ns.load(std::memory_order_relaxed));
}

std::chrono::system_clock::time_point Now() {
  const auto now = std::chrono::system_clock::now();
  const int64_t offset = offset_ns.load(std::memory_order_relaxed);
  if (offset == 0) return now;
  return now + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                   std::chrono::nanoseconds(offset));
}

}  // namespace tarsel::common::ntp
