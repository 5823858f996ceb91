#pragma once
// Setting the operating system's wall clock (needs the privilege to change the system time).
#include <chrono>
#include <memory>
#include <string>

namespace platform::systemclock {

class SystemClock {
 public:
  virtual ~SystemClock() = default;
  // Sets the system clock to `utc`. Empty on success, else the system's error text.
  virtual std::string Set(std::chrono::system_clock::time_point utc) = 0;
};

// Linux: clock_settime of the real-time clock. Windows: SetSystemTime of kernel32.dll, loaded
// from the system directory only.
std::unique_ptr<SystemClock> MakeSystemClock();

}  // namespace platform::systemclock
