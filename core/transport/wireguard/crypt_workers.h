#pragma once
// A few threads that run a batch of independent jobs (sealing data messages) beside the caller,
// which waits until every job of the batch is done. One batch at a time.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarsel::transport::wireguard {

class CryptWorkers {
 public:
  // `helpers` threads besides the caller.
  explicit CryptWorkers(size_t helpers);
  ~CryptWorkers();
  CryptWorkers(const CryptWorkers&) = delete;
  CryptWorkers& operator=(const CryptWorkers&) = delete;

  // job(0) .. job(count - 1), in any order and on any of the threads.
  void Run(size_t count, const std::function<void(size_t)>& job);

 private:
  void Work();
  // Takes and runs jobs of the current batch until none is left; called with the lock held.
  void Drain(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(size_t)>* job_ = nullptr;
  size_t count_ = 0, next_ = 0, finished_ = 0;
  unsigned long batch_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tarsel::transport::wireguard
