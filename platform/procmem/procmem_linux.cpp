#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/procmem/procmem.h"

namespace platform::procmem {

Usage ProcessMemory(int pid) {
  Usage usage;
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  uint64_t size = 0, resident = 0;
  if (!(statm >> size >> resident)) {
    usage.error = "open /proc/" + std::to_string(pid) + "/statm: " + std::strerror(ENOENT);
    return usage;
  }
  uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  usage.rss = resident * page;
  usage.vms = size * page;
  return usage;
}

}  // namespace platform::procmem
