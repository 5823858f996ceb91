#include <time.h>

#include <cerrno>
#include <system_error>

#include "platform/systemclock/systemclock.h"

namespace platform::systemclock {
namespace {

class LinuxSystemClock final : public SystemClock {
 public:
  std::string Set(std::chrono::system_clock::time_point utc) override {
    const auto since_epoch = utc.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds.count());
    ts.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
    if (::clock_settime(CLOCK_REALTIME, &ts) == 0) return {};
    return std::error_code(errno, std::system_category()).message();
  }
};

}  // namespace

std::unique_ptr<SystemClock> MakeSystemClock() {
  return std::make_unique<LinuxSystemClock>();
}

}  // namespace platform::systemclock
