#pragma once
// A thread-safe FIFO queue with a fixed capacity that can be closed, used as the source and
// the subscriber queues of an `Observable`.
//
// Capacity 0 is a hand-over: `Send` returns only once a receiver has taken the item.
// The standard library has no such queue, hence this small one.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace tarsel::common::observable {

template <class T>
class Channel {
 public:
  explicit Channel(size_t capacity) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  size_t capacity() const { return capacity_; }

  // Waits for room (with capacity 0: until a receiver took the item). False when the channel
  // is or becomes closed before the item was queued.
  bool Send(T item) {
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return closed_ || items_.size() < Slots(); });
    if (closed_) return false;
    items_.push_back(std::move(item));
    const uint64_t ticket = ++pushed_;
    ready_.notify_one();
    if (capacity_ == 0) {
      taken_.wait(lock, [&] { return popped_ >= ticket || closed_; });
    }
    return true;
  }

  // Queues the item only when there is room right now; never waits.
  bool TrySend(T item) {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= Slots() || capacity_ == 0) return false;
    items_.push_back(std::move(item));
    ++pushed_;
    ready_.notify_one();
    return true;
  }

  // Waits for the next item; empty once the channel is closed and drained.
  std::optional<T> Receive() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return PopLocked();
  }

  // Like Receive, but gives up after `timeout`.
  template <class Rep, class Period>
  std::optional<T> ReceiveFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mu_);
    ready_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); });
    return PopLocked();
  }

  // The next item if one is queued; never waits.
  std::optional<T> TryReceive() {
    std::lock_guard lock(mu_);
    return PopLocked();
  }

  // Wakes every waiter; queued items can still be received.
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    ready_.notify_all();
    room_.notify_all();
    taken_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  size_t Slots() const { return capacity_ == 0 ? 1 : capacity_; }

  std::optional<T> PopLocked() {
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    ++popped_;
    room_.notify_one();
    taken_.notify_all();
    return item;
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable ready_;  // an item arrived or the channel closed
  std::condition_variable room_;   // an item left
  std::condition_variable taken_;  // hand-over completed (capacity 0)
  std::deque<T> items_;
  uint64_t pushed_ = 0;
  uint64_t popped_ = 0;
  bool closed_ = false;
};

}  // namespace tarsel::common::observable
