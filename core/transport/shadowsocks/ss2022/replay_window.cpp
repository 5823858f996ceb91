#include "transport/shadowsocks/ss2022/replay_window.h"

namespace tarsel::transport::shadowsocks::ss2022 {

bool ReplayWindow::Accept(uint64_t id) {
  if (any_ && id <= newest_) {
    if (newest_ - id >= kSize - 64) return false;  // the word holding it may be reused
    if (Seen(id)) return false;
  } else {
    // Clear the words between the old newest id and this one, which now come into the window.
    const uint64_t from = any_ ? newest_ / 64 + 1 : id / 64;
    const uint64_t to = id / 64;
    for (uint64_t w = from; w <= to && w - from < kWords; ++w)
      bits_[w % kWords] = 0;
    newest_ = id;
    any_ = true;
  }
  bits_[(id / 64) % kWords] |= uint64_t{1} << (id % 64);
  return true;
}

}  // namespace tarsel::transport::shadowsocks::ss2022
