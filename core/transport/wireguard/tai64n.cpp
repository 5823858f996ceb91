#include "transport/wireguard/tai64n.h"

#include <cstring>

namespace tarsel::transport::wireguard {

Tai64n MakeTai64n(std::chrono::system_clock::time_point now) {
  constexpr uint64_t kTaiBase = 0x400000000000000aull;  // 2^62 + 10 leap seconds
  constexpr uint32_t kWhitener = 0x1000000 - 1;
  const auto since = now.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const uint64_t s = kTaiBase + static_cast<uint64_t>(seconds.count());
  const uint32_t ns =
      static_cast<uint32_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count()) &
      ~kWhitener;
  Tai64n out;
  for (int i = 0; i < 8; ++i)
    out[i] = static_cast<uint8_t>(s >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i)
    out[8 + i] = static_cast<uint8_t>(ns >> (24 - 8 * i));
  return out;
}

bool After(const Tai64n& a, const Tai64n& b) {
  return std::memcmp(a.data(), b.data(), 12) > 0;
}

}  // namespace tarsel::transport::wireguard
