#pragma once
// ReplayWindow: which packet ids of one datagram session have arrived. Ids may arrive out of
// order; one older than the newest by the window size or more, or one seen before, is refused.
#include <array>
#include <cstdint>

namespace tarsel::transport::shadowsocks::ss2022 {

class ReplayWindow {
 public:
  static constexpr uint64_t kSize = 1024;

  // Whether the id is new; a new one is recorded. Call after the datagram authenticated, so a
  // forged id cannot move the window.
  bool Accept(uint64_t id);

 private:
  bool Seen(uint64_t id) const { return (bits_[(id / 64) % kWords] >> (id % 64)) & 1; }

  static constexpr size_t kWords = kSize / 64;
  std::array<uint64_t, kWords> bits_{};
  uint64_t newest_ = 0;
  bool any_ = false;
};

}  // namespace tarsel::transport::shadowsocks::ss2022
