// Feeds a run of arbitrary datagrams to the reassembler, as a peer that sends broken, repeated
// and overlapping fragments would. Each datagram is a 2-byte length followed by its bytes.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "transport/tuic/v5/fragment.h"

namespace v5 = tarsel::transport::tuic::v5;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  v5::DeFragger defragger;
  size_t off = 0;
  while (off + 2 <= size) {
    const size_t len = std::min<size_t>(size_t{data[off]} << 8 | data[off + 1], size - off - 2);
    std::span<const uint8_t> datagram(data + off + 2, len);
    off += 2 + len;
    auto p = v5::DecodePacket(datagram);
    if (!p) continue;
    std::optional<v5::Packet> whole = defragger.Feed(std::move(*p));
    if (whole && whole->data.size() > v5::kMaxPacketData) __builtin_trap();
  }
  return 0;
}
