#pragma once
// Running a program as a system service: handing the process to the service manager, reporting
// that the service runs, and ending the process when the manager asks the service to stop.

#include <functional>
#include <memory>
#include <string>

namespace platform::service {

class ServiceHost {
 public:
  virtual ~ServiceHost() = default;
  // Runs `service_main` as the service `name`, once the service manager has been told that it
  // runs, and returns the process's exit code. A stop request reports the service stopped and
  // ends the process at once with exit code 0, whatever `service_main` is doing; processes the
  // service started keep running. When `service_main` returns, its result is reported as the
  // service's exit code. When the process was not started by the service manager, "Error: "
  // and the reason are written to standard error and 1 is returned.
  virtual int Run(const std::string& name, std::function<int()> service_main) = 0;
};

// Windows: the service control manager. Linux: a foreground daemon for systemd (or a terminal)
// that ends on SIGTERM, SIGINT or SIGHUP.
std::unique_ptr<ServiceHost> MakeSystemServiceHost();

}  // namespace platform::service
