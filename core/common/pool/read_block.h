#pragma once
// Received bytes waiting to be parsed, in one pooled block held for the owner's life: a layer
// that decodes frames reads as much as the stream below has into it, parses every whole frame
// in place and hands out their payloads, so that one read of its own serves many frames.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/pool/held_block.h"

namespace tarsel::common::pool {

class ReadBlock {
 public:
  explicit ReadBlock(size_t size) : size_(size) {}

  // The bytes received and not consumed yet.
  std::span<uint8_t> Unread() { return {block_.slice.data + start_, end_ - start_}; }
  size_t Buffered() const { return end_ - start_; }
  void Consume(size_t n) { start_ += n; }
  // The free room behind the unread bytes, which move to the front first: a decoder reads
  // only once what it holds is short of a whole frame head, so they are few.
  std::span<uint8_t> Room() {
    std::span<uint8_t> all = block_.Get(size_);
    if (start_ > 0) {
      std::memmove(all.data(), all.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    return all.subspan(end_);
  }
  // n bytes were received into Room().
  void Received(size_t n) { end_ += n; }

 private:
  HeldBlock block_;
  size_t size_;
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace tarsel::common::pool
