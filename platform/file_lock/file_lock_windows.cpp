#include <windows.h>

#include <string>

#include "platform/file_lock/file_lock.h"

namespace platform::file_lock {
namespace {

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

class LockedHandle final : public FileLock {
 public:
  explicit LockedHandle(HANDLE file) : file_(file) {}
  ~LockedHandle() override { CloseHandle(file_); }  // closing the handle drops the lock
  LockedHandle(const LockedHandle&) = delete;
  LockedHandle& operator=(const LockedHandle&) = delete;

 private:
  HANDLE file_;
};

}  // namespace

std::unique_ptr<FileLock> TryLockExclusive(const std::string& path) {
  HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  OVERLAPPED whole{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                  &whole)) {
    CloseHandle(file);
    return nullptr;
  }
  SetEndOfFile(file);  // opened for writing: the file is emptied
  return std::make_unique<LockedHandle>(file);
}

}  // namespace platform::file_lock
