#include "component/quic_wire/packet_number.h"

namespace tarsel::component::quic_wire {

size_t PacketNumberLength(uint64_t full_pn, int64_t largest_acked) {
  // Twice the distance to the acknowledged number must fit in the truncated bits, so that the
  // receiver's window, centred on what it expects, still covers the number.
  const uint64_t unacked =
      largest_acked < 0 ? full_pn + 1 : full_pn - static_cast<uint64_t>(largest_acked);
  const uint64_t range = 2 * unacked;
  size_t bytes = 1;
  while (bytes < 4 && range > (uint64_t{1} << (8 * bytes)))
    ++bytes;
  return bytes;
}

uint64_t DecodePacketNumber(int64_t largest_pn, uint64_t truncated, size_t length) {
  const uint64_t expected = static_cast<uint64_t>(largest_pn + 1);
  const uint64_t win = uint64_t{1} << (8 * length);
  const uint64_t hwin = win / 2;
  const uint64_t mask = win - 1;
  const uint64_t candidate = (expected & ~mask) | truncated;
  constexpr uint64_t kMax = uint64_t{1} << 62;
  if (candidate + hwin <= expected && candidate < kMax - win) return candidate + win;
  if (candidate > expected + hwin && candidate >= win) return candidate - win;
  return candidate;
}

}  // namespace tarsel::component::quic_wire
