#include <windows.h>

#include "platform/hostsfile/hosts_path.h"

namespace platform::hostsfile {

std::string HostsPath() {
  char dir[MAX_PATH];
  UINT n = GetSystemDirectoryA(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "/etc/hosts";
  return std::string(dir, n) + "/Drivers/etc/hosts";
}

}  // namespace platform::hostsfile
