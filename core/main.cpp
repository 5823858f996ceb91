// NerovikCore: the proxy core, driven by the application over the bridge connection.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "bridge/server.h"
#include "hub/executor/engine_setup.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("Arguments error\n", stdout);
    return 1;
  }
  // A peer that resets a connection while the kernel splices into it raises SIGPIPE (splice has
  // no MSG_NOSIGNAL); the write fails with EPIPE and the relay ends that connection instead.
  std::signal(SIGPIPE, SIG_IGN);
  tarsel::hub::executor::SetupEngine();
  const int status = tarsel::bridge::startServer(argv[1]);
  // Requests still being handled are abandoned, not waited for.
  std::fflush(nullptr);
  std::_Exit(status);
}
