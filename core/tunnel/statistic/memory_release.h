#pragma once
// MemoryRelease: gives the memory that closed connections freed back to the system. The heap
// keeps the pages it freed and the buffer pool its idle blocks, so without this a burst of
// connections would hold its peak for the life of the process. The release runs once the
// closing has settled (a tick without closes after some), and at the latest every 30 s while
// connections keep closing.
#include <chrono>
#include <cstdint>
#include <functional>

namespace tarsel::tunnel::statistic {

class MemoryRelease {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kLongestWait{30};

  MemoryRelease(std::function<void()> release, Clock::time_point start);
  // Called once a second with the number of connections closed so far.
  void Tick(uint64_t closed, Clock::time_point now);

 private:
  std::function<void()> release_;
  uint64_t seen_ = 0;      // closes counted at the previous tick
  uint64_t released_ = 0;  // closes counted at the last release
  Clock::time_point last_release_;
};

// The running engine's release: the pool's idle blocks, then the heap's free pages.
void ReleaseFreedMemory();

}  // namespace tarsel::tunnel::statistic
