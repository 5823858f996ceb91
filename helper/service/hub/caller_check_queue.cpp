/*
 * Submit queues a check and wakes the worker, which takes up to kMaxBatch of them, asks
 * CallerCheck once and calls each callback in order.
 */
#include "helper/service/hub/caller_check_queue.h"

#include <vector>

namespace helper::service::hub {

// The thread starts here and uses the other members at once, so worker_ must stay the last one
// declared.
CallerCheckQueue::CallerCheckQueue(CallerCheck& check)
    : check_(check), worker_([this] { Run(); }) {}

CallerCheckQueue::~CallerCheckQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  worker_.join();
}

void CallerCheckQueue::Submit(platform::tcpowner::Ipv4Connection connection, Done done) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back({connection, std::move(done)});
  }
  wake_.notify_one();
}

void CallerCheckQueue::Run() {
  for (;;) {
    std::vector<Pending> batch;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      if (stopping_) return;
      while (!pending_.empty() && batch.size() < kMaxBatch) {
        batch.push_back(std::move(pending_.front()));
        pending_.pop_front();
      }
    }
    std::vector<platform::tcpowner::Ipv4Connection> connections;
    for (const auto& p : batch)
      connections.push_back(p.connection);
    // Runs without the mutex, so Submit can queue further checks meanwhile; they form the next
    // batch.
    std::vector<bool> allowed = check_.Allowed(connections);
    for (std::size_t i = 0; i < batch.size(); ++i)
      batch[i].done(i < allowed.size() && allowed[i]);
  }
}

}  // namespace helper::service::hub
