#pragma once

#include <memory>
#include <string>

namespace platform::file_lock {

// An exclusive lock on a whole file, held by this process until the object goes away.
// Other processes that ask for the same lock are refused at once instead of waiting.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// Creates the file when missing (its folder is not created), opens it for writing, which empties
// it, and takes the lock without waiting. Null when the file cannot be opened or another process
// holds the lock.
std::unique_ptr<FileLock> TryLockExclusive(const std::string& path);

}  // namespace platform::file_lock
