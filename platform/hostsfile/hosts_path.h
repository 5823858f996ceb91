#pragma once
// Where the operating system keeps its hosts file.
#include <string>

namespace platform::hostsfile {

// Linux: "/etc/hosts". Windows: the system directory followed by "/Drivers/etc/hosts", or
// "/etc/hosts" when the system directory cannot be obtained.
std::string HostsPath();

}  // namespace platform::hostsfile
