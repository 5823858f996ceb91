#include <windows.h>

#include <thread>

#include "platform/filelock/file_lock.h"

namespace platform::filelock {
namespace {

// The locked range lies far beyond any real file size: Windows byte-range locks are mandatory,
// and locking real bytes would block the store's own reads and writes through other handles.
constexpr DWORD kRangeOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kRangeOffsetLow = 0;

class RangeLock : public FileLock {
 public:
  explicit RangeLock(HANDLE file) : file_(file) {}
  ~RangeLock() override {
    OVERLAPPED at{};
    at.Offset = kRangeOffsetLow;
    at.OffsetHigh = kRangeOffsetHigh;
    UnlockFileEx(file_, 0, 1, 0, &at);
    CloseHandle(file_);
  }

 private:
  HANDLE file_;
};

}  // namespace

std::unique_ptr<FileLock> Acquire(const std::filesystem::path& path, std::chrono::milliseconds wait,
                                  std::error_code& error) {
  error.clear();
  // The default security descriptor of a new file inherits the user profile's ACL, which
  // grants access to the owner, administrators and the system only.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    return nullptr;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    OVERLAPPED at{};
    at.Offset = kRangeOffsetLow;
    at.OffsetHigh = kRangeOffsetHigh;
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      return std::make_unique<RangeLock>(file);
    }
    DWORD code = GetLastError();
    if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
      error = std::error_code(static_cast<int>(code), std::system_category());
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      error = std::make_error_code(std::errc::timed_out);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  CloseHandle(file);
  return nullptr;
}

}  // namespace platform::filelock
