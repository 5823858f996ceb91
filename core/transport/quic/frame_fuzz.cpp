// Feeds arbitrary packet payloads to the frame reader; whatever it accepts must write back to
// frames that read and write the same bytes again. (Frame counts may differ: runs of PADDING
// written next to each other read back as one.)
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "transport/quic/frame.h"

namespace quic = tarsel::transport::quic;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto frames = quic::ParseFrames({data, size});
  if (!frames) return 0;
  std::vector<uint8_t> wire;
  for (const auto& f : *frames)
    quic::AppendFrame(wire, f);
  auto again = quic::ParseFrames(wire);
  if (!again) std::abort();
  std::vector<uint8_t> wire_again;
  for (const auto& f : *again)
    quic::AppendFrame(wire_again, f);
  if (wire_again != wire) std::abort();
  return 0;
}
