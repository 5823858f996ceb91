// Windows: SetSystemTime from kernel32.dll, looked up at run time in the system directory only
// (never beside the program, where a planted DLL could answer).
#include <windows.h>

#include <string>

#include "platform/systemclock/systemclock.h"
#include "platform/wintext/system_error_text_windows.h"

namespace platform::systemclock {
namespace {

using SetSystemTimeFn = BOOL(WINAPI*)(const SYSTEMTIME*);

SYSTEMTIME ToSystemTime(std::chrono::system_clock::time_point utc) {
  using namespace std::chrono;
  const auto day = floor<days>(utc);
  const year_month_day date(day);
  const hh_mm_ss<nanoseconds> clock(duration_cast<nanoseconds>(utc - day));
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(static_cast<int>(date.year()));
  st.wMonth = static_cast<WORD>(static_cast<unsigned>(date.month()));
  st.wDayOfWeek = 0;  // ignored by SetSystemTime
  st.wDay = static_cast<WORD>(static_cast<unsigned>(date.day()));
  st.wHour = static_cast<WORD>(clock.hours().count());
  st.wMinute = static_cast<WORD>(clock.minutes().count());
  st.wSecond = static_cast<WORD>(clock.seconds().count());
  st.wMilliseconds = static_cast<WORD>(clock.subseconds().count() / 1000000);
  return st;
}

class WindowsSystemClock final : public SystemClock {
 public:
  std::string Set(std::chrono::system_clock::time_point utc) override {
    HMODULE kernel32 = LoadLibraryExW(L"kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (kernel32 == nullptr) return wintext::SystemErrorText(GetLastError());
    FARPROC proc = GetProcAddress(kernel32, "SetSystemTime");
    if (proc == nullptr) {
      const DWORD code = GetLastError();
      FreeLibrary(kernel32);
      return wintext::SystemErrorText(code);
    }
    auto set_system_time = reinterpret_cast<SetSystemTimeFn>(reinterpret_cast<void*>(proc));
    const SYSTEMTIME st = ToSystemTime(utc);
    std::string error;
    // Error number 0 ("The operation completed successfully.") counts as success.
    if (!set_system_time(&st)) {
      if (const DWORD code = GetLastError(); code != 0) error = wintext::SystemErrorText(code);
    }
    FreeLibrary(kernel32);
    return error;
  }
};

}  // namespace

std::unique_ptr<SystemClock> MakeSystemClock() {
  return std::make_unique<WindowsSystemClock>();
}

}  // namespace platform::systemclock
