#pragma once
// Size-class pool of byte blocks.
//
// Per-read and per-packet buffers come from here so that the hot paths do not allocate. Blocks
// are sorted into 11 classes of 64 << i bytes (64 B .. 64 KiB); a request gets the smallest
// class that holds it, so it never uses more than twice what it asked for. Larger requests are
// plain allocations and are not pooled. Reused blocks are not cleared.
//
// Ownership: a Slice from Get belongs to the caller until it hands it to Put, and is not used
// after that. Put takes ownership of a pooled-size block (capacity a power of two, 64..65536,
// allocated with new[] from its start) and of an oversized block that Get made; it leaves
// alone a block of an unsuitable capacity (for example a piece of a larger block).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "common/errors/errors.h"

namespace tarsel::common::pool {

inline constexpr size_t kMinBlock = 64;
inline constexpr size_t kMaxBlock = 65536;
inline constexpr int kClasses = 11;

// A view of a block: its start, the length asked for and the capacity of the whole block.
struct Slice {
  uint8_t* data = nullptr;
  size_t len = 0;
  size_t cap = 0;

  std::span<uint8_t> bytes() const { return {data, len}; }
  std::span<uint8_t> whole() const { return {data, cap}; }
  bool empty() const { return cap == 0; }
};

class Allocator {
 public:
  virtual ~Allocator() = default;
  // size must not be negative (a programming fault that stops the process).
  virtual Slice Get(int64_t size) = 0;
  // Null when the block was pooled or is simply not poolable; an error for a capacity that is
  // not a power of two.
  virtual Error Put(Slice block) = 0;
  // Frees every idle block: the pool refills on demand, so this costs nothing but new blocks.
  virtual void ReleaseIdle() = 0;
};

// A new allocator with 11 empty free lists.
std::unique_ptr<Allocator> NewAllocator();

// The process-wide default allocator.
Allocator& Default();
Slice Get(int64_t size);
Error Put(Slice block);
void ReleaseIdle();

// Index of the highest set bit of n (floor(log2 n)) for n >= 1.
int msb(size_t n);

}  // namespace tarsel::common::pool
