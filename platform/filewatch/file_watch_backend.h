#pragma once
// What each system's watcher provides to Watch, which has already made the path absolute.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

#include "platform/filewatch/file_watch.h"

namespace platform::filewatch {

// Watch for the absolute path `file`; sets `error` and gives nothing on failure.
std::unique_ptr<Watcher> WatchAbsolute(const std::filesystem::path& file,
                                       std::function<void()> on_change,
                                       std::chrono::milliseconds delay, std::error_code& error);

}  // namespace platform::filewatch
