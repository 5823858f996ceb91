#include "helper/service/windows/helper_service.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "helper/service/core_log_buffer.h"
#include "helper/service/core_process_slot.h"
#include "helper/service/hub/caller_check.h"
#include "helper/service/hub/helper_routes.h"
#include "platform/process/process.h"
#include "platform/tcpowner/tcpowner.h"

namespace helper::service::windows {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::filesystem::path NerovikProgramBeside(const std::filesystem::path& service_executable) {
#ifdef _WIN32
  return service_executable.parent_path() / "Nerovik.exe";
#else
  return service_executable.parent_path() / "Nerovik";
#endif
}

int RunHelperService(const HelperServiceOptions& options) {
  auto logs = std::make_shared<CoreLogBuffer>();
  CoreProcessSlot slot(logs);
  auto launcher = platform::process::MakeSystemLauncher();
  hub::HelperRoutes routes(options.expected_core_digest, *launcher, slot, logs);
  hub::CallerCheck caller_check(options.allowed_caller,
                                platform::tcpowner::MakeSystemTcpOwnerLookup());

  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  asio::io_context io(static_cast<int>(threads));
  hub::HelperServer server(io, routes, [&](const tcp::endpoint& client, const tcp::endpoint& own) {
    if (!client.address().is_v4() || !own.address().is_v4()) return false;
    return caller_check.Allowed({client.address().to_v4().to_uint(), client.port()},
                                {own.address().to_v4().to_uint(), own.port()});
  });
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
