#pragma once
// The bytes a read took past an HTTP head: the next reads hand them out before the connection
// below is read again.
#include <cstdint>
#include <span>
#include <string>

#include "transport/layer/take_bytes.h"

namespace tarsel::transport::simple_obfs {

class Leftover {
 public:
  void Set(std::string bytes) {
    bytes_ = std::move(bytes);
    offset_ = 0;
  }
  bool Empty() const { return offset_ == bytes_.size(); }
  // Copies as much as fits into p; returns how much.
  size_t Take(std::span<uint8_t> p) { return layer::TakeBytes(bytes_, offset_, p); }

 private:
  std::string bytes_;
  size_t offset_ = 0;
};

}  // namespace tarsel::transport::simple_obfs
