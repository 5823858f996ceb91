#pragma once
// A 4-byte mutex for the map's buckets.
//
// Hand-written because std::mutex is 40 bytes and would push a bucket past one cache line;
// this is the classic three-state futex lock over C++20 atomic wait/notify.
#include <atomic>
#include <cstdint>

namespace tarsel::common::xsync {

class BucketLock {
 public:
  void lock() {
    uint32_t expected = kUnlocked;
    if (state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire)) return;
    if (expected != kContended) expected = state_.exchange(kContended, std::memory_order_acquire);
    while (expected != kUnlocked) {
      state_.wait(kContended, std::memory_order_relaxed);
      expected = state_.exchange(kContended, std::memory_order_acquire);
    }
  }

  void unlock() {
    if (state_.exchange(kUnlocked, std::memory_order_release) == kContended) state_.notify_one();
  }

 private:
  static constexpr uint32_t kUnlocked = 0;
  static constexpr uint32_t kLocked = 1;
  static constexpr uint32_t kContended = 2;
  std::atomic<uint32_t> state_{kUnlocked};
};

}  // namespace tarsel::common::xsync
