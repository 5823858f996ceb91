// Feeds arbitrary text as a "traffic-pattern" option: decoded, checked, and when it passes,
// used for a fresh nonce and one sealed segment.
#include <cstdint>
#include <string_view>

#include "transport/mieru/segment.h"
#include "transport/mieru/traffic_pattern.h"

namespace mieru = tarsel::transport::mieru;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto pattern = mieru::DecodeTrafficPattern(text);
  if (!pattern || mieru::ValidateTrafficPattern(*pattern)) return 0;
  mieru::SenderShape shape{*pattern, (size & 1) != 0};
  mieru::SegmentSealer sealer(mieru::Key{}, mieru::FreshNonce(*pattern, "fuzz"), shape);
  mieru::Metadata m;
  m.type = mieru::ProtocolType::kDataClientToServer;
  const std::vector<uint8_t> payload(size % 64, 'p');
  (void)sealer.Seal(m, payload);
  return 0;
}
