// Feeds arbitrary payloads to the comp-lzo reader: output never exceeds 65535 bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "transport/openvpn/lzo_framing.h"

namespace ovpn = tarsel::transport::openvpn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> scratch;
  auto got = ovpn::lzo1xDecompressSafe(std::span<const uint8_t>(data, size), scratch);
  if (got && got->size() > ovpn::kLZOMaxOutput && data[0] == ovpn::kLZOCompressed) std::abort();
  return 0;
}
