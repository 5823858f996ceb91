#pragma once
// Running systemctl with an argument array (no shell), the way `--install` drives systemd.

#include <string>
#include <vector>

namespace helper::service::install {

// Runs "systemctl" (found through PATH) with `args` and waits for it; its exit code, or -1 when
// it could not be started or did not exit normally.
int RunSystemctl(const std::vector<std::string>& args);

}  // namespace helper::service::install
