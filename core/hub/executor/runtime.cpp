#include "hub/executor/runtime.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace tarsel::hub::executor {

namespace asio = boost::asio;

namespace {

struct Runtime {
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
  std::mutex mutex;
  std::condition_variable done;
  unsigned running = 0;
};

Runtime* g_runtime = nullptr;

// At exit the engine's threads stop before the process's static objects are destroyed: a relay
// still running would otherwise touch them mid-destruction. A thread stuck in one handler is
// given a moment and then abandoned, so exit never hangs.
void StopAtExit() {
  Runtime& runtime = *g_runtime;
  runtime.context.stop();
  std::unique_lock lock(runtime.mutex);
  runtime.done.wait_for(lock, std::chrono::seconds(1), [&] { return runtime.running == 0; });
}

}  // namespace

asio::any_io_executor EngineExecutor() {
  // Never destroyed: coroutines still pending when the process ends are abandoned with it.
  static Runtime* const runtime = [] {
    g_runtime = new Runtime();
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    g_runtime->running = threads;
    for (unsigned i = 0; i < threads; ++i) {
      std::thread([r = g_runtime] {
        r->context.run();
        std::lock_guard lock(r->mutex);
        --r->running;
        r->done.notify_all();
      }).detach();
    }
    std::atexit(StopAtExit);
    return g_runtime;
  }();
  return runtime->context.get_executor();
}

}  // namespace tarsel::hub::executor
