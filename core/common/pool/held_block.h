#pragma once
// A pooled block held for as long as its owner lives (a copy loop, say), grown on demand and
// handed back to the pool at the end.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/pool/allocator.h"

namespace tarsel::common::pool {

struct HeldBlock {
  Slice slice;

  HeldBlock() = default;
  HeldBlock(const HeldBlock&) = delete;
  HeldBlock& operator=(const HeldBlock&) = delete;
  ~HeldBlock() {
    if (!slice.empty()) (void)Put(slice);
  }

  // `size` bytes of the block; a larger request swaps the block for one that holds it.
  std::span<uint8_t> Get(size_t size) {
    if (slice.cap < size) {
      if (!slice.empty()) (void)Put(slice);
      slice = pool::Get(static_cast<int64_t>(size));
    }
    return {slice.data, size};
  }
};

}  // namespace tarsel::common::pool
