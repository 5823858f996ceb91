#include <signal.h>
#include <unistd.h>

#include "platform/service/service.h"

namespace platform::service {
namespace {

// Stopping ends the process at once, as the Windows service does: nothing is torn down.
void EndProcess(int) {
  ::_exit(0);
}

class ForegroundServiceHost : public ServiceHost {
 public:
  int Run(const std::string&, std::function<int()> service_main) override {
    struct sigaction stop {};
    stop.sa_handler = EndProcess;
    sigemptyset(&stop.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
      ::sigaction(sig, &stop, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return service_main();
  }
};

}  // namespace

std::unique_ptr<ServiceHost> MakeSystemServiceHost() {
  return std::make_unique<ForegroundServiceHost>();
}

}  // namespace platform::service
