#pragma once
// The memory a process uses.
#include <cstdint>
#include <string>

namespace platform::procmem {

struct Usage {
  uint64_t rss = 0;   // resident (working set) bytes
  uint64_t vms = 0;   // virtual (Windows: page-file) bytes
  std::string error;  // empty on success
};

Usage ProcessMemory(int pid);

}  // namespace platform::procmem
