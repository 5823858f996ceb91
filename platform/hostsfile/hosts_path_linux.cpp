#include "platform/hostsfile/hosts_path.h"

namespace platform::hostsfile {

std::string HostsPath() {
  return "/etc/hosts";
}

}  // namespace platform::hostsfile
