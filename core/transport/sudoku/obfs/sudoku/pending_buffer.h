#pragma once
// PendingBuffer: decoded bytes that did not fit the caller's buffer, handed out by later reads.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace tarsel::transport::sudoku::obfs::sudoku {

class PendingBuffer {
 public:
  PendingBuffer() { data_.reserve(4096); }

  size_t Available() const { return data_.size() - off_; }
  void Append(uint8_t b) {
    // Reuse the consumed front before the vector grows.
    if (off_ > 0 && data_.size() == data_.capacity()) {
      data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(off_));
      off_ = 0;
    }
    data_.push_back(b);
  }
  // Copies as many bytes as fit; empties the buffer once all are taken.
  size_t Take(std::span<uint8_t> p) {
    size_t n = std::min(p.size(), Available());
    std::memcpy(p.data(), data_.data() + off_, n);
    off_ += n;
    if (off_ == data_.size()) Reset();
    return n;
  }
  void Reset() {
    data_.clear();
    off_ = 0;
  }

 private:
  std::vector<uint8_t> data_;
  size_t off_ = 0;
};

// Places one decoded byte into the caller's buffer while it has room, else keeps it.
inline void AppendDecodedByte(std::span<uint8_t> p, size_t& i, PendingBuffer& pending, uint8_t b) {
  if (i < p.size()) {
    p[i++] = b;
  } else {
    pending.Append(b);
  }
}

}  // namespace tarsel::transport::sudoku::obfs::sudoku
