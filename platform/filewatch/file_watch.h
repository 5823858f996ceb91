#pragma once
// Watching one file for changes: the provider of a local file reloads it when it is written.
//
// The watcher observes the file's directory, so a file that is replaced (written to a temporary
// name and renamed over, as editors do) or created later is still seen. The events of one burst
// of writes are coalesced: the callback runs once `delay` has passed without another event.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

namespace platform::filewatch {

inline constexpr std::chrono::milliseconds kDefaultDelay{100};

class Watcher {
 public:
  // Stops watching; waits for a callback that is running to return.
  virtual ~Watcher() = default;
};

// Starts watching `path`. `on_change` runs on the watcher's own thread, never twice at once.
// On failure `error` is set and the result is empty.
std::unique_ptr<Watcher> Watch(const std::filesystem::path& path, std::function<void()> on_change,
                               std::chrono::milliseconds delay, std::error_code& error);

}  // namespace platform::filewatch
