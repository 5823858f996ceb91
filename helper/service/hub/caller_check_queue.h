#pragma once
// Runs the caller checks on a thread of their own, so that the server's threads never wait on
// a scan of the process table, and answers every check waiting at the time with one scan, so
// that a flood of connections costs a few scans rather than one per connection.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "helper/service/hub/caller_check.h"

namespace helper::service::hub {

class CallerCheckQueue {
 public:
  // Called on the queue's thread with the result.
  using Done = std::function<void(bool allowed)>;

  // The most checks answered by one scan.
  static constexpr std::size_t kMaxBatch = 256;

  explicit CallerCheckQueue(CallerCheck& check);
  // Stops the thread; checks still waiting are dropped without an answer.
  ~CallerCheckQueue();
  CallerCheckQueue(const CallerCheckQueue&) = delete;
  CallerCheckQueue& operator=(const CallerCheckQueue&) = delete;

  void Submit(platform::tcpowner::Ipv4Connection connection, Done done);

 private:
  struct Pending {
    platform::tcpowner::Ipv4Connection connection;
    Done done;
  };

  void Run();

  CallerCheck& check_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Pending> pending_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace helper::service::hub
