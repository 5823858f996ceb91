// The Windows headers must come in this order.
#include <windows.h>

#include <psapi.h>

#include <string>

#include "platform/procmem/procmem.h"

namespace platform::procmem {

Usage ProcessMemory(int pid) {
  Usage usage;
  HANDLE process = OpenProcess(0x1000, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) {
    usage.error = "OpenProcess failed: " + std::to_string(GetLastError());
    return usage;
  }
  PROCESS_MEMORY_COUNTERS counters{};
  if (GetProcessMemoryInfo(process, &counters, sizeof(counters))) {
    usage.rss = counters.WorkingSetSize;
    usage.vms = counters.PagefileUsage;
  } else {
    DWORD err = GetLastError();
    usage.error =
        err != 0 ? "GetProcessMemoryInfo failed: " + std::to_string(err) : "invalid argument";
  }
  CloseHandle(process);
  return usage;
}

}  // namespace platform::procmem
