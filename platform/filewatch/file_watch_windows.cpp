#include <windows.h>

#include <string>
#include <thread>

#include "platform/filewatch/change_debounce.h"
#include "platform/filewatch/file_watch_backend.h"

namespace platform::filewatch {

namespace {

// Watches the directory with overlapped ReadDirectoryChangesW; a second event handle stops it.
class DirectoryWatcher final : public Watcher {
 public:
  DirectoryWatcher(HANDLE directory, HANDLE changed, HANDLE stop, std::wstring name,
                   std::function<void()> on_change, std::chrono::milliseconds delay)
      : directory_(directory),
        changed_(changed),
        stop_(stop),
        name_(std::move(name)),
        debounce_(std::move(on_change), delay),
        thread_([this] { Run(); }) {}

  ~DirectoryWatcher() override {
    SetEvent(stop_);
    thread_.join();
    CancelIoEx(directory_, nullptr);
    CloseHandle(directory_);
    CloseHandle(changed_);
    CloseHandle(stop_);
  }

 private:
  bool Arm() {
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = changed_;
    return ReadDirectoryChangesW(directory_, buffer_, sizeof buffer_, FALSE,
                                 FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                     FILE_NOTIFY_CHANGE_SIZE,
                                 nullptr, &overlapped_, nullptr) != 0;
  }

  void Run() {
    if (!Arm()) return;
    for (;;) {
      const int64_t wait = debounce_.WaitMilliseconds();
      const DWORD timeout = wait < 0 ? INFINITE : static_cast<DWORD>(wait);
      HANDLE handles[2] = {stop_, changed_};
      const DWORD which = WaitForMultipleObjects(2, handles, FALSE, timeout);
      if (which == WAIT_OBJECT_0) return;
      if (which == WAIT_OBJECT_0 + 1) {
        DWORD bytes = 0;
        if (GetOverlappedResult(directory_, &overlapped_, &bytes, FALSE) && TouchesFile(bytes)) {
          debounce_.Touched();
        }
        if (!Arm()) return;
      }
      debounce_.RunIfDue();
    }
  }

  bool TouchesFile(DWORD bytes) const {
    if (bytes == 0) return true;  // the buffer overflowed: assume the file changed
    const auto* at = reinterpret_cast<const unsigned char*>(buffer_);
    for (;;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(at);
      const std::wstring name(info->FileName, info->FileNameLength / sizeof(WCHAR));
      if (CompareStringOrdinal(name.c_str(), -1, name_.c_str(), -1, TRUE) == CSTR_EQUAL) {
        return true;
      }
      if (info->NextEntryOffset == 0) return false;
      at += info->NextEntryOffset;
    }
  }

  HANDLE directory_;
  HANDLE changed_;
  HANDLE stop_;
  const std::wstring name_;
  ChangeDebounce debounce_;
  OVERLAPPED overlapped_{};
  alignas(DWORD) unsigned char buffer_[16 * 1024];
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Watcher> WatchAbsolute(const std::filesystem::path& absolute,
                                       std::function<void()> on_change,
                                       std::chrono::milliseconds delay, std::error_code& error) {
  HANDLE directory =
      CreateFileW(absolute.parent_path().c_str(), FILE_LIST_DIRECTORY,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (directory == INVALID_HANDLE_VALUE) {
    error.assign(static_cast<int>(GetLastError()), std::system_category());
    return nullptr;
  }
  HANDLE changed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (changed == nullptr || stop == nullptr) {
    error.assign(static_cast<int>(GetLastError()), std::system_category());
    if (changed != nullptr) CloseHandle(changed);
    if (stop != nullptr) CloseHandle(stop);
    CloseHandle(directory);
    return nullptr;
  }
  return std::make_unique<DirectoryWatcher>(directory, changed, stop, absolute.filename().wstring(),
                                            std::move(on_change), delay);
}

}  // namespace platform::filewatch
