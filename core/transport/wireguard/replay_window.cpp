#include "transport/wireguard/replay_window.h"

#include <algorithm>

namespace tarsel::transport::wireguard {

bool ReplayWindow::Accept(uint64_t counter) {
  if (counter >= kRejectAfterMessages) return false;
  const uint64_t block = counter >> 6;
  if (counter > last_) {
    const uint64_t current = last_ >> 6;
    const uint64_t clear = std::min<uint64_t>(block - current, kBlocks);
    for (uint64_t i = 1; i <= clear; ++i)
      bitmap_[(current + i) % kBlocks] = 0;
    last_ = counter;
  } else if (last_ - counter > kSize) {
    return false;
  }
  uint64_t& word = bitmap_[block % kBlocks];
  const uint64_t bit = uint64_t{1} << (counter & 63);
  if (word & bit) return false;
  word |= bit;
  return true;
}

}  // namespace tarsel::transport::wireguard
