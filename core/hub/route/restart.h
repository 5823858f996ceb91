#pragma once
// The controller's self-restart, shared by /restart and /upgrade.
#include <string>

namespace tarsel::hub::route {

// In a thread of its own, after a moment for the reply to leave: shuts the engine down, starts
// the executable at `path` with the process's arguments and ends this process with status 0.
// When `backup` is given and the executable cannot be started, the backup is moved back to
// `path` and started instead.
void RestartExecutable(std::string path, std::string backup = {});

}  // namespace tarsel::hub::route
