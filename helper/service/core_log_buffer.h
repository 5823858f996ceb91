#pragma once
// The last lines that the cores started by the service wrote to their standard error.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace helper::service {

class CoreLogBuffer {
 public:
  static constexpr std::size_t kCapacity = 100;

  // Appends `line` followed by "\n", dropping the oldest entry when the buffer is full.
  void AppendCoreLog(std::string line);

  // The entries from oldest to newest joined with "\n" (each entry already ends with "\n").
  std::string Joined() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> entries_;
};

}  // namespace helper::service
