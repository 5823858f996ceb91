#pragma once
// The RFC 6479 anti-replay window of a receiving key: a ring of 64-bit blocks, so that moving
// the window forward clears whole blocks instead of shifting bits. Counters up to 1984 below
// the highest seen are still accepted once.
#include <array>
#include <cstdint>

namespace tarsel::transport::wireguard {

// Counters at or beyond this are never accepted (the key must be replaced first).
constexpr uint64_t kRejectAfterMessages = ~uint64_t{0} - (uint64_t{1} << 13);

class ReplayWindow {
 public:
  static constexpr size_t kBlocks = 32;
  static constexpr uint64_t kSize = (kBlocks - 1) * 64;

  // True (and remembered) the first time a counter within the window is seen.
  bool Accept(uint64_t counter);

 private:
  std::array<uint64_t, kBlocks> bitmap_{};
  uint64_t last_ = 0;
};

}  // namespace tarsel::transport::wireguard
