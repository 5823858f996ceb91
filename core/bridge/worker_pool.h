#pragma once
// A bounded pool of threads with a bounded queue. The bridge's handlers block (on the bridge
// lock, on the engine, on downloads), so they run on threads of their own; the bounds keep a
// burst of requests from costing a thread each.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "common/errors/errors.h"

namespace tarsel::bridge {

class WorkerPool {
 public:
  using Task = std::function<void()>;
  // Starts one detached thread that runs `work`; throws std::system_error when it cannot.
  using ThreadStarter = std::function<void(std::function<void()> work)>;

  // Threads start when tasks are waiting and every thread is busy, up to `max_threads`, and
  // then stay. At most `max_queued` tasks wait for a thread.
  WorkerPool(std::string name, size_t max_threads, size_t max_queued,
             ThreadStarter start_thread = StartDetachedThread);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // The threads outlive the pool's user; a pool is destroyed only when no thread uses it,
  // which is why the bridge's own pools are never destroyed.
  ~WorkerPool() = default;

  // Queues `task` for the next free thread. Fails, and drops the task, when the queue is full
  // or when no thread runs and none can be started.
  Error Submit(Task task);

  // How many threads the pool has started.
  size_t Threads() const;

  static void StartDetachedThread(std::function<void()> work);

 private:
  void Work();

  const std::string name_;
  const size_t max_threads_;
  const size_t max_queued_;
  const ThreadStarter start_thread_;
  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  size_t threads_ = 0;
  size_t idle_ = 0;
};

}  // namespace tarsel::bridge
