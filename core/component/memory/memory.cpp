/*
 * Reads a process's memory use through the platform layer and turns a non-empty error text into a
 * failed Result.
 */
#include "component/memory/memory.h"

#include "platform/procmem/procmem.h"

namespace tarsel::component::memory {

Result<MemoryInfoStat> GetMemoryInfo(int pid) {
  auto usage = platform::procmem::ProcessMemory(pid);
  if (!usage.error.empty()) return Error::New(usage.error);
  return MemoryInfoStat{usage.rss, usage.vms};
}

}  // namespace tarsel::component::memory
