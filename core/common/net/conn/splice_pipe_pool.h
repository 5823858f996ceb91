#pragma once
// The pipes splice(2) moves bytes through between two sockets. A copy holds one only while bytes
// are flowing and gives it back when its source has nothing to read, so an idle relayed
// connection holds no pipe. Returned pipes are empty; up to a bound they are kept for the next
// copy, the rest are closed.
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace tarsel::common::net::conn {

struct SplicePipe {
  int read_fd = -1;
  int write_fd = -1;
};

class SplicePipePool {
 public:
  explicit SplicePipePool(size_t max_idle) : max_idle_(max_idle) {}
  ~SplicePipePool();
  SplicePipePool(const SplicePipePool&) = delete;
  SplicePipePool& operator=(const SplicePipePool&) = delete;

  // The process-wide pool the stream copy uses.
  static SplicePipePool& Default();

  // A kept pipe, or a new one; none when no pipe can be made (out of descriptors).
  std::optional<SplicePipe> Acquire();
  // Takes back a pipe the caller drained: everything spliced into it was spliced out.
  void Release(SplicePipe pipe);
  // Closes a pipe that may still hold bytes (a transfer failed half-way).
  static void Discard(SplicePipe pipe);
  // Pipes kept for reuse.
  size_t Idle();

 private:
  const size_t max_idle_;
  std::mutex mu_;
  std::vector<SplicePipe> idle_;
};

}  // namespace tarsel::common::net::conn
