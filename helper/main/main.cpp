// NerovikHelperService: runs only as a service and starts the verified core on request.
#include <chrono>
#include <cstdlib>

#include "expected_core_digest.h"
#include "helper/service/windows/helper_service.h"
#include "platform/process/process.h"
#include "platform/service/service.h"

namespace {

using helper::service::windows::HelperServiceOptions;

HelperServiceOptions Options() {
  HelperServiceOptions options;
  options.expected_core_digest = std::string(nerovik::ExpectedCoreDigest);
  options.allowed_caller =
      helper::service::windows::NerovikProgramBeside(platform::process::CurrentExecutablePath());
  // Written into the service's unit at installation (Linux); nobody else sets a root service's
  // environment.
  if (const char* user = std::getenv(helper::service::windows::kServedUserVariable)) {
    options.served_user = user;
  }
#ifdef NV_HELPER_TEST_BUILD
  // Only the build that the end-to-end tests run can be moved to another port and caller, and
  // have its idle limit shortened.
  if (const char* port = std::getenv("NV_HELPER_TEST_PORT")) {
    options.port = static_cast<std::uint16_t>(std::atoi(port));
  }
  if (const char* caller = std::getenv("NV_HELPER_TEST_CALLER")) options.allowed_caller = caller;
  if (const char* idle = std::getenv("NV_HELPER_TEST_IDLE_MS")) {
    options.limits.idle_limit = std::chrono::milliseconds(std::atoi(idle));
  }
#endif
  return options;
}

}  // namespace

int main() {
  HelperServiceOptions options = Options();
  auto host = platform::service::MakeSystemServiceHost();
  return host->Run(helper::service::windows::kHelperServiceName,
                   [&options] { return helper::service::windows::RunHelperService(options); });
}
