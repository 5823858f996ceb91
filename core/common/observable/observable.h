#pragma once
// A fan-out stream: one task takes every item from a source queue and hands it to every
// subscriber's own queue. The engine's log events reach the bridge and the REST log route
// through one of these.
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "common/errors/result.h"
#include "common/observable/subscriber.h"

namespace tarsel::common::observable {

template <class T>
class Observable : public std::enable_shared_from_this<Observable<T>> {
 public:
  // Starts the distributing task at once. It runs until `source` is closed and keeps the
  // stream alive until then.
  static std::shared_ptr<Observable> NewObservable(std::shared_ptr<Channel<T>> source) {
    std::shared_ptr<Observable> self(new Observable(std::move(source)));
    std::thread([self] { self->Process(); }).detach();
    return self;
  }

  // A new subscription with a queue of 200 items; fails once the stream has closed.
  Result<Subscription<T>> Subscribe() {
    std::lock_guard lock(mux_);
    if (done_) return Closed();
    auto subscriber = std::make_unique<Subscriber<T>>();
    Subscription<T> out = subscriber->Out();
    listener_.emplace(out, std::move(subscriber));
    subscribers_.store(listener_.size(), std::memory_order_relaxed);
    return out;
  }

  // Whether anyone listens now: an item sent while nobody does reaches no one. Read without
  // the lock, so a subscription that is being made may miss the item (as it may miss any item
  // sent before it was made).
  bool HasSubscribers() const { return subscribers_.load(std::memory_order_relaxed) != 0; }

  // Removes the subscription and closes its queue; unknown subscriptions are ignored.
  void UnSubscribe(const Subscription<T>& subscription) {
    std::lock_guard lock(mux_);
    auto it = listener_.find(subscription);
    if (it == listener_.end()) return;
    it->second->Close();
    listener_.erase(it);
    subscribers_.store(listener_.size(), std::memory_order_relaxed);
  }

  // Waits until the source has closed and every subscriber was closed.
  void WaitStopped() {
    std::unique_lock lock(mux_);
    stop_.wait(lock, [&] { return done_; });
  }

  static const Error& Closed() {
    static const Error err = Error::New("observable is closed");
    return err;
  }

 private:
  explicit Observable(std::shared_ptr<Channel<T>> source) : iterable_(std::move(source)) {}

  void Process() {
    while (auto item = iterable_->Receive()) {
      std::lock_guard lock(mux_);
      for (auto& [queue, subscriber] : listener_)
        subscriber->Emit(*item);
    }
    std::lock_guard lock(mux_);
    done_ = true;
    for (auto& [queue, subscriber] : listener_)
      subscriber->Close();
    stop_.notify_all();
  }

  std::shared_ptr<Channel<T>> iterable_;
  std::map<Subscription<T>, std::unique_ptr<Subscriber<T>>> listener_;
  std::mutex mux_;
  std::atomic<size_t> subscribers_{0};
  bool done_ = false;
  std::condition_variable stop_;
};

}  // namespace tarsel::common::observable
