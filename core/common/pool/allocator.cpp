/*
 * Rounds a request up to a power-of-two block and keeps returned blocks on a free list per size
 * for reuse. Each list has its own mutex, so threads working with different sizes do not contend.
 * The free functions at the end forward to one process-wide instance.
 */
#include "common/pool/allocator.h"

#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace tarsel::common::pool {
namespace {

// One free list per class. Each list keeps at most this many idle blocks; extra blocks are
// freed so that a burst does not pin memory for the life of the process.
constexpr size_t kMaxIdlePerClass = 1024;

// A last-in, first-out stack that owns the blocks it holds; a taken block belongs to the taker.
class FreeList {
 public:
  ~FreeList() {
    for (uint8_t* b : idle_)
      delete[] b;
  }
  uint8_t* Take() {
    std::lock_guard lock(mu_);
    if (idle_.empty()) return nullptr;
    uint8_t* b = idle_.back();
    idle_.pop_back();
    return b;
  }
  void Give(uint8_t* b) {
    {
      std::lock_guard lock(mu_);
      if (idle_.size() < kMaxIdlePerClass) {
        idle_.push_back(b);
        return;
      }
    }
    // The list is full: the block is freed after the lock is dropped, so others do not wait for
    // the heap.
    delete[] b;
  }
  void Release() {
    std::vector<uint8_t*> idle;
    {
      std::lock_guard lock(mu_);
      // Blocks given back after the swap land in the emptied list and stay pooled.
      idle.swap(idle_);
    }
    for (uint8_t* b : idle)
      delete[] b;
  }

 private:
  std::mutex mu_;
  std::vector<uint8_t*> idle_;
};

class defaultAllocator final : public Allocator {
 public:
  Slice Get(int64_t size) override {
    if (size < 0) {
      std::fputs("alloc.Get: len out of range\n", stderr);
      std::abort();
    }
    const auto n = static_cast<size_t>(size);
    if (n == 0) return {};
    if (n > kMaxBlock) return Slice{new uint8_t[n](), n, n};
    int cls = 0;
    // For 65 bytes: 6 - 6 + 1 = class 1, capacity 128. For 128: 7 - 6 + 0 = class 1 as well. 65536
    // gives 10, the last index.
    if (n > kMinBlock) cls = msb(n) - 6 + (std::has_single_bit(n) ? 0 : 1);
    const size_t cap = kMinBlock << cls;
    uint8_t* b = buffers_[cls].Take();
    if (b == nullptr) b = new uint8_t[cap]();
    return Slice{b, n, cap};
  }

  Error Put(Slice block) override {
    const size_t c = block.cap;
    if (c == 0) return {};
    // Tested before the power-of-two rule, because oversized blocks have exact capacities such as
    // 65537.
    if (c > kMaxBlock) {
      delete[] block.data;  // only Get makes oversized blocks
      return {};
    }
    if (!std::has_single_bit(c)) return Error::New("allocator Put() incorrect buffer size");
    // A capacity of 32 would give index 5 - 6 = -1 below. The block is not freed and stays the
    // caller's.
    if (c < kMinBlock) return {};
    buffers_[msb(c) - 6].Give(block.data);
    return {};
  }

  void ReleaseIdle() override {
    for (FreeList& list : buffers_)
      list.Release();
  }

 private:
  std::array<FreeList, kClasses> buffers_;
};

}  // namespace

// bit_width(65) is 7, so the result is 6; for 0 it is -1.
int msb(size_t n) {
  return static_cast<int>(std::bit_width(n)) - 1;
}

std::unique_ptr<Allocator> NewAllocator() {
  return std::make_unique<defaultAllocator>();
}

Allocator& Default() {
  static defaultAllocator* const instance = new defaultAllocator();  // never destroyed
  return *instance;
}

Slice Get(int64_t size) {
  return Default().Get(size);
}
Error Put(Slice block) {
  return Default().Put(block);
}
void ReleaseIdle() {
  Default().ReleaseIdle();
}

}  // namespace tarsel::common::pool
