#pragma once
// The bytes a read took past an HTTP head: the next reads hand them out before the connection
// below is read again.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace tarsel::transport::simple_obfs {

class Leftover {
 public:
  void Set(std::string bytes) {
    bytes_ = std::move(bytes);
    offset_ = 0;
  }
  bool Empty() const { return offset_ == bytes_.size(); }
  // Copies as much as fits into p; returns how much.
  size_t Take(std::span<uint8_t> p) {
    const size_t n = std::min(p.size(), bytes_.size() - offset_);
    std::memcpy(p.data(), bytes_.data() + offset_, n);
    offset_ += n;
    if (offset_ == bytes_.size()) {
      bytes_.clear();
      offset_ = 0;
    }
    return n;
  }

 private:
  std::string bytes_;
  size_t offset_ = 0;
};

}  // namespace tarsel::transport::simple_obfs
