// Usage: core_driver HOME_DIR CONFIG_JSON_FILE [CORE_PATH]
// Starts the real NerovikCore (the one built beside it, or CORE_PATH) over its bridge as the
// application does (initDrayl, setupConfig with the configuration in CONFIG_JSON_FILE,
// startListener), prints "ready" and keeps the core running until SIGTERM or SIGINT; the core ends
// with the bridge connection. bench/shadowsocks.sh runs iperf3 through the core's tunnel listener
// this way.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "bridge/test_client.h"

using tarsel::bridge::testing::CoreClient;
using tarsel::bridge::testing::Json;

namespace {
int g_stop_pipe[2] = {-1, -1};
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: core_driver HOME_DIR CONFIG_JSON_FILE [CORE_PATH]\n";
    return 2;
  }
  std::ifstream file(argv[2]);
  std::stringstream text;
  text << file.rdbuf();
  const Json config = Json::parse(text.str(), nullptr, false);
  if (!file || config.is_discarded()) {
    std::cerr << "cannot read the configuration " << argv[2] << "\n";
    return 2;
  }

  // The handler only writes to a pipe that main waits on; the core starts with default handlers
  // (exec resets them) and an untouched signal mask.
  if (pipe(g_stop_pipe) != 0) return 1;
  struct sigaction on_stop {};
  on_stop.sa_handler = [](int) { (void)!write(g_stop_pipe[1], "x", 1); };
  sigaction(SIGTERM, &on_stop, nullptr);
  sigaction(SIGINT, &on_stop, nullptr);

  CoreClient core(argc == 4 ? argv[3] : NEROVIK_CORE_PATH);
  if (!core.Connected()) {
    std::cerr << "the core did not connect\n";
    return 1;
  }
  if (core.Call("initDrayl", Json{{"home-dir", argv[1]}}.dump()) != true) {
    std::cerr << "initDrayl failed\n";
    return 1;
  }
  const Json applied = core.Call("setupConfig", Json{{"config", config}}.dump());
  if (applied != "") {
    std::cerr << "setupConfig: " << applied.dump() << "\n";
    return 1;
  }
  if (core.Call("startListener") != true) {
    std::cerr << "startListener failed\n";
    return 1;
  }
  std::cout << "ready" << std::endl;

  char byte;
  while (read(g_stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
  return 0;
}
