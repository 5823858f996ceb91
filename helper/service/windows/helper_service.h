#pragma once
// The service body of NerovikHelperService: the loopback interface served on a multi-threaded
// runtime, with the core process slot and log buffer behind it.

#include <cstdint>
#include <filesystem>
#include <string>

#include "helper/service/hub/helper_server.h"

namespace helper::service::windows {

inline constexpr const char* kHelperServiceName = "NerovikHelperService";

// Linux: the environment variable, set in the service's unit at installation, that names the
// user (by name or uid) the service serves and starts the core as.
inline constexpr const char* kServedUserVariable = "NEROVIK_HELPER_USER";

struct HelperServiceOptions {
  std::string expected_core_digest;
  std::uint16_t port = hub::kHelperPort;
  std::filesystem::path allowed_caller;  // the one program that may call the interface
  std::string served_user;               // Linux: the value of kServedUserVariable
  hub::ServerLimits limits;
};

// The Nerovik program installed beside `service_executable`: the one caller the service serves.
std::filesystem::path NerovikProgramBeside(const std::filesystem::path& service_executable);

// Serves until the process ends. Returns 1, after "Error: " and the reason on standard error,
// when the port cannot be bound or (Linux) the served user is missing, is root, or cannot be
// switched to.
int RunHelperService(const HelperServiceOptions& options);

}  // namespace helper::service::windows
