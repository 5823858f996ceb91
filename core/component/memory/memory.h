#pragma once
// The memory a process uses, for the traffic statistics.
#include <cstdint>

#include "common/errors/result.h"

namespace tarsel::component::memory {

struct MemoryInfoStat {
  uint64_t RSS = 0;  // JSON "rss"
  uint64_t VMS = 0;  // JSON "vms"
};

Result<MemoryInfoStat> GetMemoryInfo(int pid);

}  // namespace tarsel::component::memory
