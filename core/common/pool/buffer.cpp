/*
 * Keeps up to 256 emptied buffers on a mutex-guarded stack, so that later messages reuse storage
 * that has already grown.
 */
#include "common/pool/buffer.h"

#include <mutex>

namespace tarsel::common::pool {
namespace {
constexpr size_t kMaxIdleBuffers = 256;
std::mutex mu;
std::vector<std::unique_ptr<ByteBuffer>>& Idle() {
  static auto* idle = new std::vector<std::unique_ptr<ByteBuffer>>();  // never destroyed
  return *idle;
}
}  // namespace

std::unique_ptr<ByteBuffer> GetBuffer() {
  {
    std::lock_guard lock(mu);
    auto& idle = Idle();
    if (!idle.empty()) {
      auto b = std::move(idle.back());
      idle.pop_back();
      return b;
    }
  }
  return std::make_unique<ByteBuffer>();
}

void PutBuffer(std::unique_ptr<ByteBuffer> b) {
  if (!b) return;
  // Done before locking, as the buffer is still this caller's alone; one beyond the limit is
  // destroyed instead of kept.
  b->Reset();
  std::lock_guard lock(mu);
  if (Idle().size() < kMaxIdleBuffers) Idle().push_back(std::move(b));
}

}  // namespace tarsel::common::pool
