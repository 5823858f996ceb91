#include "helper/service/windows/helper_service.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <linux/capability.h>
#include <unistd.h>
#endif

#include "helper/service/core_log_buffer.h"
#include "helper/service/core_process_slot.h"
#include "helper/service/hub/caller_check.h"
#include "helper/service/hub/caller_check_queue.h"
#include "helper/service/hub/helper_routes.h"
#include "platform/process/process.h"
#include "platform/tcpowner/tcpowner.h"

namespace helper::service::windows {

namespace asio = boost::asio;

std::filesystem::path NerovikProgramBeside(const std::filesystem::path& service_executable) {
#ifdef _WIN32
  return service_executable.parent_path() / "Nerovik.exe";
#else
  return service_executable.parent_path() / "Nerovik";
#endif
}

namespace {

// Who may call, and as whom programs are opened and started.
struct Identity {
  std::function<std::string()> allowed_user;
  std::unique_ptr<platform::process::Launcher> launcher;
};

#ifdef _WIN32
// The service runs as the system account and serves whoever uses the console.
std::optional<Identity> ServedIdentity(const HelperServiceOptions&) {
  return Identity{[] { return platform::tcpowner::ConsoleSessionUser(); },
                  platform::process::MakeSystemLauncher()};
}
#else
// The service runs as root and serves the one user it was installed for: only that user may
// call, a program is read with that user's rights, and the core runs as that user with just the
// capabilities TUN needs. A service already running as that user starts the core as itself.
std::optional<Identity> ServedIdentity(const HelperServiceOptions& options) {
  auto account = platform::process::FindUserAccount(options.served_user);
  if (!account) {
    std::fprintf(stderr, "Error: %s does not name a user: \"%s\"\n", kServedUserVariable,
                 options.served_user.c_str());
    return std::nullopt;
  }
  if (account->uid == 0) {
    std::fprintf(stderr, "Error: the service does not start the core as root\n");
    return std::nullopt;
  }
  std::optional<platform::process::RunAs> run_as;
  if (::geteuid() == 0) {
    run_as = platform::process::RunAs{*account, {CAP_NET_ADMIN, CAP_NET_BIND_SERVICE}};
  } else if (::geteuid() != account->uid) {
    std::fprintf(stderr, "Error: the service runs neither as root nor as user %u\n",
                 static_cast<unsigned>(account->uid));
    return std::nullopt;
  }
  return Identity{[uid = std::to_string(account->uid)] { return uid; },
                  platform::process::MakeSystemLauncher(std::move(run_as))};
}
#endif

}  // namespace

int RunHelperService(const HelperServiceOptions& options) {
  std::optional<Identity> identity = ServedIdentity(options);
  if (!identity) return 1;

  auto logs = std::make_shared<CoreLogBuffer>();
  CoreProcessSlot slot(logs);
  hub::HelperRoutes routes(options.expected_core_digest, *identity->launcher, slot, logs);
  hub::CallerCheck caller_check(options.allowed_caller, identity->allowed_user,
                                platform::tcpowner::MakeSystemTcpOwnerLookup());
  hub::CallerCheckQueue caller_checks(caller_check);

  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  asio::io_context io(static_cast<int>(threads));
  hub::HelperServer server(io, routes, caller_checks, options.limits);
  try {
    server.Listen(options.port);
  } catch (const boost::system::system_error& e) {
    std::fprintf(stderr, "Error: cannot listen on 127.0.0.1:%u: %s\n",
                 static_cast<unsigned>(options.port), e.code().message().c_str());
    return 1;
  }

  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads; ++i)
    workers.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& worker : workers)
    worker.join();
  return 0;
}

}  // namespace helper::service::windows
