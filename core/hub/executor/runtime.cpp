#include "hub/executor/runtime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "common/net/conn/connection_places.h"

namespace tarsel::hub::executor {

namespace asio = boost::asio;

namespace {

// How many threads: as many as the machine has, from two to four.
unsigned ThreadCount() {
  return std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
}

// One io_context and the guard that keeps its run() going while it has nothing to do; `live`
// counts the connections placed on it.
struct Context {
  explicit Context(int concurrency_hint) : io(concurrency_hint) {}
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::atomic<int> live{0};
};

// The shared context runs the engine's own work (listeners' accept loops, the DNS server,
// health checks, requests from the control side) on a small pool of threads. Accepted
// connections run on single-threaded contexts, each on the one with the fewest connections, so
// that a relay's reads, writes and resumptions stay on one thread.
struct Runtime {
  Context shared{BOOST_ASIO_CONCURRENCY_HINT_DEFAULT};
  std::vector<std::unique_ptr<Context>> connections;
  std::mutex mutex;
  std::condition_variable done;
  unsigned running = 0;

  common::net::conn::ConnectionPlace PlaceConnection() {
    Context* least = connections.front().get();
    for (auto& c : connections)
      if (c->live.load(std::memory_order_relaxed) < least->live.load(std::memory_order_relaxed))
        least = c.get();
    least->live.fetch_add(1, std::memory_order_relaxed);
    // Contexts are never destroyed, so the lease may point at one.
    std::shared_ptr<void> lease(least, [](void* context) {
      static_cast<Context*>(context)->live.fetch_sub(1, std::memory_order_relaxed);
    });
    return {least->io.get_executor(), std::move(lease), true};
  }

  void Start(asio::io_context& io) {
    ++running;
    std::thread([this, &io] {
      io.run();
      std::lock_guard lock(mutex);
      --running;
      done.notify_all();
    }).detach();
  }
};

Runtime* g_runtime = nullptr;

// At exit the engine's threads stop before the process's static objects are destroyed: a relay
// still running would otherwise touch them mid-destruction. A thread stuck in one handler is
// given a moment and then abandoned, so exit never hangs.
void StopAtExit() {
  Runtime& runtime = *g_runtime;
  common::net::conn::SetConnectionPlaces(nullptr);
  runtime.shared.io.stop();
  for (auto& context : runtime.connections)
    context->io.stop();
  std::unique_lock lock(runtime.mutex);
  runtime.done.wait_for(lock, std::chrono::seconds(1), [&] { return runtime.running == 0; });
}

}  // namespace

asio::any_io_executor EngineExecutor() {
  // Never destroyed: coroutines still pending when the process ends are abandoned with it.
  static Runtime* const runtime = [] {
    g_runtime = new Runtime();
    const unsigned threads = ThreadCount();
    std::lock_guard lock(g_runtime->mutex);
    for (unsigned i = 0; i < threads; ++i)
      g_runtime->Start(g_runtime->shared.io);
    for (unsigned i = 0; i < threads; ++i) {
      g_runtime->connections.push_back(std::make_unique<Context>(1));
      g_runtime->Start(g_runtime->connections.back()->io);
    }
    common::net::conn::SetConnectionPlaces([r = g_runtime] { return r->PlaceConnection(); });
    std::atexit(StopAtExit);
    return g_runtime;
  }();
  return runtime->shared.io.get_executor();
}

}  // namespace tarsel::hub::executor
