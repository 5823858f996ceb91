#pragma once
// `NerovikHelperService --install`, run as root through pkexec by the user it is to serve:
// writes the service's unit with this program's own path, stops a running service and waits for
// it to end, then enables and starts the service.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace helper::service::install {

struct InstallOptions {
  std::filesystem::path service_executable;  // this program, as the unit will start it
  std::filesystem::path unit_directory;      // where the unit file goes
  uid_t served_uid = 0;
  std::uint16_t port = 0;  // the helper's port, freed of an old helper before the start
  // Runs systemctl with these arguments and answers its exit code (-1: it did not run).
  std::function<int(const std::vector<std::string>&)> systemctl;
  std::chrono::milliseconds stop_limit = std::chrono::seconds(15);
};

// Returns the process's exit code: 0 once the service is enabled and started; otherwise 1 after
// "Error: " and the reason on standard error.
int InstallHelperService(const InstallOptions& options);

// The user that ran pkexec, from the PKEXEC_UID that pkexec sets (the caller cannot choose it):
// the one user the service will serve. -1 when it is missing, not a number, or root.
long ServedUidFromPkexec(const char* pkexec_uid);

}  // namespace helper::service::install
