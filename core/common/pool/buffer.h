#pragma once
// Pool of growable byte buffers, for code that builds a message of unknown size.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace tarsel::common::pool {

// A growable byte store with a read offset.
class ByteBuffer {
 public:
  void Write(std::span<const uint8_t> p) { data_.insert(data_.end(), p.begin(), p.end()); }
  void WriteString(std::string_view s) { data_.insert(data_.end(), s.begin(), s.end()); }
  // The unread bytes.
  std::span<const uint8_t> Bytes() const { return {data_.data() + off_, data_.size() - off_}; }
  size_t Len() const { return data_.size() - off_; }
  // Drops n unread bytes from the front.
  void Next(size_t n) { off_ += n < Len() ? n : Len(); }
  // Empty again; the store is kept.
  void Reset() {
    data_.clear();
    off_ = 0;
  }

 private:
  std::vector<uint8_t> data_;
  size_t off_ = 0;
};

// An empty buffer from the pool (a new one when the pool is empty).
std::unique_ptr<ByteBuffer> GetBuffer();
// Empties the buffer and gives it back.
void PutBuffer(std::unique_ptr<ByteBuffer> b);

}  // namespace tarsel::common::pool
