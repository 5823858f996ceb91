// NerovikHelperService: runs only as a service and starts the verified core on request.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#ifndef _WIN32
#include <unistd.h>

#include "helper/service/install/installer.h"
#include "helper/service/install/systemctl.h"
#include "helper/service/install/unit_file.h"
#endif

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

#ifndef _WIN32
// `--install`: run through pkexec by the user to serve; installs this very file as the service.
int Install() {
  namespace install = helper::service::install;
  install::InstallOptions options;
#ifndef NV_HELPER_TEST_BUILD
  if (::geteuid() != 0) {
    std::fprintf(stderr, "Error: --install needs root; run it through pkexec\n");
    return 1;
  }
#endif
  long uid = install::ServedUidFromPkexec(std::getenv("PKEXEC_UID"));
  if (uid < 0) {
    std::fprintf(stderr, "Error: --install must be run through pkexec by the user to serve\n");
    return 1;
  }
  options.served_uid = static_cast<uid_t>(uid);
  options.service_executable = platform::process::CurrentExecutablePath();
  options.unit_directory = install::kSystemUnitDirectory;
  options.port = helper::service::hub::kHelperPort;
  options.systemctl = install::RunSystemctl;
#ifdef NV_HELPER_TEST_BUILD
  // The test build installs into a directory of the test, for its stand-in systemctl.
  if (const char* dir = std::getenv("NV_HELPER_TEST_UNIT_DIR")) options.unit_directory = dir;
  if (const char* port = std::getenv("NV_HELPER_TEST_PORT")) {
    options.port = static_cast<std::uint16_t>(std::atoi(port));
  }
#endif
  return install::InstallHelperService(options);
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  if (argc == 2 && std::string_view(argv[1]) == "--install") return Install();
#else
  (void)argc;
  (void)argv;
#endif
  HelperServiceOptions options = Options();
  auto host = platform::service::MakeSystemServiceHost();
  return host->Run(helper::service::windows::kHelperServiceName,
                   [&options] { return helper::service::windows::RunHelperService(options); });
}
