// NerovikCore: the proxy core, driven by the application over the bridge connection.
#include <cstdio>
#include <cstdlib>

#include "bridge/server.h"
#include "hub/executor/engine_setup.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("Arguments error\n", stdout);
    return 1;
  }
  tarsel::hub::executor::SetupEngine();
  const int status = tarsel::bridge::startServer(argv[1]);
  // Requests still being handled are abandoned, not waited for.
  std::fflush(nullptr);
  std::_Exit(status);
}
