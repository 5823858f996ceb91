#pragma once
// The processes that listen on a TCP port of this machine, found in /proc, so that an
// installation can end an old helper that still holds the helper's port.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace helper::service::install {

// Every process with a socket listening on TCP `port` (IPv4 or IPv6, any address).
std::vector<pid_t> ListeningProcesses(std::uint16_t port);

// Ends the processes listening on `port` whose program is `helper_executable` or another file
// named like it (an older installation): SIGTERM, then SIGKILL after `grace`. Any other program
// on the port is left alone. Returns how many it ended.
int EndHelpersListeningOn(std::uint16_t port, const std::filesystem::path& helper_executable,
                          std::chrono::milliseconds grace);

}  // namespace helper::service::install
