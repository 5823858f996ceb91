#pragma once
// A byte queue in one ring of storage, moved in bulk: the TCP send and receive buffers, where a
// byte-wise container would cost a step per byte on every segment.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace tarsel::netstack {

class ByteRing {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Appends all of `data`, growing the storage when it is full.
  void Append(std::span<const uint8_t> data) {
    // Nothing to add: also keeps an empty ring from dividing by its zero capacity.
    if (data.empty()) return;
    if (size_ + data.size() > storage_.size()) Grow(size_ + data.size());
    ForEachRun(size_, data.size(), [&](size_t at, size_t done, size_t n) {
      std::memcpy(storage_.data() + at, data.data() + done, n);
    });
    size_ += data.size();
  }
  // Copies out.size() bytes starting `offset` bytes after the front (they must exist).
  void CopyOut(size_t offset, std::span<uint8_t> out) const {
    ForEachRun(offset, out.size(), [&](size_t at, size_t done, size_t n) {
      std::memcpy(out.data() + done, storage_.data() + at, n);
    });
  }
  // The bytes in order, in at most two spans (the second one empty unless they wrap around),
  // for a caller that hands them on without copying. Valid until the next Append.
  std::array<std::span<const uint8_t>, 2> Spans() const {
    if (size_ == 0) return {};
    const size_t first = std::min(size_, storage_.size() - head_);
    return {std::span<const uint8_t>(storage_.data() + head_, first),
            std::span<const uint8_t>(storage_.data(), size_ - first)};
  }
  // Drops `n` bytes from the front.
  void Consume(size_t n) {
    n = std::min(n, size_);
    if (n == 0) return;
    head_ = (head_ + n) % storage_.size();
    size_ -= n;
    if (size_ == 0) head_ = 0;
  }

 private:
  // Calls copy(at, done, n) for each contiguous run of the `length` bytes that start `offset`
  // bytes after the front: `n` bytes at storage index `at`, after `done` bytes of runs before.
  template <class Copy>
  void ForEachRun(size_t offset, size_t length, Copy copy) const {
    size_t at = (head_ + offset) % std::max<size_t>(storage_.size(), 1);
    for (size_t done = 0; done < length;) {
      const size_t n = std::min(length - done, storage_.size() - at);
      copy(at, done, n);
      done += n;
      at = (at + n) % storage_.size();
    }
  }

  void Grow(size_t needed) {
    std::vector<uint8_t> bigger(std::max(needed, storage_.size() * 2 + 4096));
    CopyOut(0, std::span(bigger).first(size_));
    storage_ = std::move(bigger);
    head_ = 0;
  }

  std::vector<uint8_t> storage_;
  size_t head_ = 0;
  size_t size_ = 0;
};

}  // namespace tarsel::netstack
