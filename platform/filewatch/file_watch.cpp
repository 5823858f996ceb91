#include "platform/filewatch/file_watch.h"

#include "platform/filewatch/file_watch_backend.h"

namespace platform::filewatch {

std::unique_ptr<Watcher> Watch(const std::filesystem::path& path, std::function<void()> on_change,
                               std::chrono::milliseconds delay, std::error_code& error) {
  error.clear();
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return nullptr;
  return WatchAbsolute(absolute, std::move(on_change), delay, error);
}

}  // namespace platform::filewatch
