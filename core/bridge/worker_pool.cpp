#include "bridge/worker_pool.h"

#include <system_error>
#include <thread>
#include <utility>

namespace tarsel::bridge {

WorkerPool::WorkerPool(std::string name, size_t max_threads, size_t max_queued,
                       ThreadStarter start_thread)
    : name_(std::move(name)),
      max_threads_(max_threads),
      max_queued_(max_queued),
      start_thread_(std::move(start_thread)) {}

void WorkerPool::StartDetachedThread(std::function<void()> work) {
  std::thread(std::move(work)).detach();
}

Error WorkerPool::Submit(Task task) {
  std::unique_lock lock(mu_);
  if (queue_.size() >= max_queued_) return Errorf("%s: too many tasks waiting", name_);
  queue_.push_back(std::move(task));
  if (queue_.size() > idle_ && threads_ < max_threads_) {
    // Started under the lock: the new thread waits for it before it looks at the queue.
    try {
      start_thread_([this] { Work(); });
      ++threads_;
    } catch (const std::system_error& e) {
      // A running thread takes the task in time; with none, nothing ever would.
      if (threads_ == 0) {
        queue_.pop_back();
        return Errorf("%s: cannot start a thread: %s", name_, e.what());
      }
    }
  }
  lock.unlock();
  ready_.notify_one();
  return Error{};
}

size_t WorkerPool::Threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

void WorkerPool::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [this] { return !queue_.empty(); });
    --idle_;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what the task holds is released before the thread waits again
    lock.lock();
  }
}

}  // namespace tarsel::bridge
