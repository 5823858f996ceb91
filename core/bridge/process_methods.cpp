#include "bridge/process_methods.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "bridge/config_methods.h"
#include "bridge/init_methods.h"
#include "bridge/workers.h"
#include "hub/executor/executor.h"
#include "log/log.h"
#include "tunnel/statistic/manager.h"

namespace tarsel::bridge {

namespace {

void FreeOSMemory() {
  ::malloc_trim(0);
}

}  // namespace

void onGetMemory(const Json&, ReplyFunction reply) {
  RunInBackground(
      BackgroundWorkers(),
      [reply] { reply(std::to_string(tunnel::statistic::DefaultManager().Memory())); }, reply);
}

Immediate onForceGc(const Json&) {
  // Nothing waits for it: when it cannot be queued, the memory is simply not trimmed now.
  (void)BackgroundWorkers().Submit([] {
    log::Infoln("[APP] request force GC");
    FreeOSMemory();
  });
  return {true};
}

Immediate onShutdown(const Json&) {
  stopListeners();
  hub::executor::Shutdown();
  FreeOSMemory();
  ClearInit();
  return {true};
}

Immediate onCrash(const Json&) {
  std::thread([] {
    // The reply leaves first; then the process ends without closing or storing anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::fputs("handle invoke crash\n", stderr);
    std::fflush(stderr);
    ::_exit(2);
  }).detach();
  return {true};
}

}  // namespace tarsel::bridge
