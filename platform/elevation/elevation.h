#pragma once
// Running a program with administrator rights after the user agreed, and asking the service
// manager about a system service. Programs get an argument array: no shell ever parses them.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::elevation {

struct ElevatedRun {
  bool started = false;          // the elevated program ran (the user agreed)
  std::optional<int> exit_code;  // its exit code, when it was waited for
  std::string error;             // why it did not start, when it did not
};

enum class Wait { forExit, forStart };

// none: the service manager knows no such service (or cannot be asked); present: it exists but
// is not running; running: the manager reports it running.
enum class ServiceState { none, present, running };

class Elevation {
 public:
  virtual ~Elevation() = default;
  // Runs `program` with `args` as administrator. Blocks until the program ended
  // (Wait::forExit) or was started (Wait::forStart), including the time the user takes to
  // answer the prompt: call it off the interface thread. Linux: pkexec, which answers 126 or 127
  // when the user declined or could not be asked; those count as not started.
  virtual ElevatedRun Run(const std::string& program, const std::vector<std::string>& args,
                          Wait wait) = 0;
  // The state of the system service `name`. Linux: `systemctl show` for `<name>.service`.
  virtual ServiceState QueryService(const std::string& name) = 0;
};

std::unique_ptr<Elevation> MakeSystemElevation();

}  // namespace platform::elevation
