#pragma once
// An exclusive, process-wide lock on a file, so that two programs never write the same store.
//
// The lock is advisory on Linux (flock) and a byte range far past any data on Windows
// (LockFileEx), so it never gets in the way of the locked file's own reads and writes.
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>

namespace platform::filelock {

class FileLock {
 public:
  virtual ~FileLock() = default;  // releases the lock and closes the file
};

// Opens `path` (creating it readable and writable by the owner only) and takes the exclusive
// lock, retrying until `wait` has passed. On failure `error` is set (std::errc::timed_out when
// another holder kept the lock) and the result is empty.
std::unique_ptr<FileLock> Acquire(const std::filesystem::path& path, std::chrono::milliseconds wait,
                                  std::error_code& error);

}  // namespace platform::filelock
