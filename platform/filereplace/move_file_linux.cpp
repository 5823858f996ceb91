// Linux: rename(2), which replaces the target atomically.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/filereplace/move_file.h"

namespace platform::filereplace {

std::optional<std::string> MoveFileReplacing(const std::string& from, const std::string& to) {
#ifdef NV_TEST_SEAMS
  // Fault seam for tests: the first move onto this path fails as a full disk would; later
  // ones (putting a backup back) go through.
  static std::atomic<bool> failed_once{false};
  if (const char* fail = std::getenv("NV_TEST_FAIL_MOVE_ONTO");
      fail && to == fail && !failed_once.exchange(true)) {
    return "rename " + from + " " + to + ": injected failure";
  }
#endif
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    return "rename " + from + " " + to + ": " + std::strerror(errno);
  }
  return std::nullopt;
}

}  // namespace platform::filereplace
