#pragma once
// Deque: a double-ended queue in a ring buffer.
//
// The capacity is a power of two (index steps are masks), doubles when a push finds the ring
// full, and halves when pops leave it a quarter full, never below the minimum capacity (8
// unless SetBaseCap chose another before first use). Emptied slots are reset to T{} so that
// removed items are not held on to. No lock: the owner guards it.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tarsel::common::deque {

template <class T>
class Deque {
 public:
  int64_t Len() const { return count_; }
  // The number of slots (0 before the first push).
  size_t Cap() const { return buf_.size(); }

  void PushBack(T item) {
    GrowIfFull();
    buf_[tail_] = std::move(item);
    tail_ = Next(tail_);
    ++count_;
  }

  // Contract: the deque is not empty (callers check Len first).
  T PopFront() {
    if (count_ <= 0) throw std::out_of_range("deque: PopFront() called on empty queue");
    T item = std::exchange(buf_[head_], T{});
    head_ = Next(head_);
    --count_;
    ShrinkIfSparse();
    return item;
  }

  T PopBack() {
    if (count_ <= 0) throw std::out_of_range("deque: PopBack() called on empty queue");
    tail_ = Prev(tail_);
    T item = std::exchange(buf_[tail_], T{});
    --count_;
    ShrinkIfSparse();
    return item;
  }

  // The items at positions i and j from the front change places.
  void Swap(int64_t i, int64_t j) {
    CheckIndex(i);
    CheckIndex(j);
    std::swap(buf_[Slot(i)], buf_[Slot(j)]);
  }

  // Removes all items; the capacity stays.
  void Clear() {
    for (int64_t i = 0; i < count_; ++i)
      buf_[Slot(i)] = T{};
    head_ = tail_ = 0;
    count_ = 0;
  }

  // Sets the minimum capacity (rounded up to a power of two) before first use; 0 keeps the
  // default of 8.
  void SetBaseCap(size_t min_cap) {
    if (min_cap == 0) {
      min_cap_ = 0;
      return;
    }
    size_t cap = 1;
    while (cap < min_cap)
      cap <<= 1;
    min_cap_ = cap;
  }

 private:
  size_t Mask() const { return buf_.size() - 1; }
  size_t Next(size_t i) const { return (i + 1) & Mask(); }
  size_t Prev(size_t i) const { return (i - 1) & Mask(); }
  size_t Slot(int64_t i) const { return (head_ + static_cast<size_t>(i)) & Mask(); }

  void CheckIndex(int64_t i) const {
    if (i < 0 || i >= count_) {
      throw std::out_of_range("deque: index out of range " + std::to_string(i) + " with length " +
                              std::to_string(count_));
    }
  }

  void GrowIfFull() {
    if (static_cast<size_t>(count_) != buf_.size()) return;
    if (buf_.empty()) {
      if (min_cap_ == 0) min_cap_ = kDefaultMinCap;
      buf_.resize(min_cap_);
      return;
    }
    Resize(static_cast<size_t>(count_) * 2);
  }

  void ShrinkIfSparse() {
    if (buf_.size() > min_cap_ && static_cast<size_t>(count_) * 4 == buf_.size()) {
      Resize(static_cast<size_t>(count_) * 2);
    }
  }

  // Moves the items, front first, to slot 0 of a new ring of n slots.
  void Resize(size_t n) {
    std::vector<T> fresh(n);
    for (int64_t i = 0; i < count_; ++i)
      fresh[static_cast<size_t>(i)] = std::move(buf_[Slot(i)]);
    buf_ = std::move(fresh);
    head_ = 0;
    tail_ = static_cast<size_t>(count_) & Mask();
  }

  static constexpr size_t kDefaultMinCap = 8;
  std::vector<T> buf_;
  size_t head_ = 0;
  size_t tail_ = 0;
  int64_t count_ = 0;
  size_t min_cap_ = 0;
};

}  // namespace tarsel::common::deque
