#pragma once
// Queue: a list behind a read-write lock; appends at the back, removals at the front.
// Readers (Last, Copy, Len) share the lock, writers exclude everyone.
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace tarsel::common::queue {

template <class T>
class Queue {
 public:
  // An empty queue with room for `capacity_hint` items.
  explicit Queue(size_t capacity_hint = 0) { items_.reserve(capacity_hint); }

  // Appends the items in order; with none it does nothing.
  template <class... Items>
  void Put(Items&&... items) {
    if constexpr (sizeof...(Items) > 0) {
      std::unique_lock lock(mu_);
      (items_.push_back(std::forward<Items>(items)), ...);
    }
  }

  // Removes and returns the oldest item, or T{} when there is none.
  T Pop() {
    std::unique_lock lock(mu_);
    if (items_.empty()) return T{};
    T item = std::move(items_.front());
    items_.erase(items_.begin());
    return item;
  }

  // The newest item, or T{} when there is none.
  T Last() const {
    std::shared_lock lock(mu_);
    if (items_.empty()) return T{};
    return items_.back();
  }

  // All items, oldest first, as an independent list.
  std::vector<T> Copy() const {
    std::shared_lock lock(mu_);
    return items_;
  }

  int64_t Len() const {
    std::shared_lock lock(mu_);
    return static_cast<int64_t>(items_.size());
  }

 private:
  mutable std::shared_mutex mu_;
  std::vector<T> items_;  // oldest first; the users keep about ten
};

}  // namespace tarsel::common::queue
