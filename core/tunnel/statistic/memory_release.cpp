#include "tunnel/statistic/memory_release.h"

#include <malloc.h>

#include <utility>

#include "common/pool/allocator.h"

namespace tarsel::tunnel::statistic {

MemoryRelease::MemoryRelease(std::function<void()> release, Clock::time_point start)
    : release_(std::move(release)), last_release_(start) {}

void MemoryRelease::Tick(uint64_t closed, Clock::time_point now) {
  const bool closing = closed != seen_;
  seen_ = closed;
  if (closed == released_) return;
  if (closing && now - last_release_ < kLongestWait) return;
  release_();
  released_ = closed;
  last_release_ = now;
}

void ReleaseFreedMemory() {
  common::pool::ReleaseIdle();
  ::malloc_trim(0);
}

}  // namespace tarsel::tunnel::statistic
