// Feeds arbitrary bytes to the Mux.Cool frame reader in pieces of an input-chosen size, and
// re-encodes what it accepts.
#include <cstddef>
#include <cstdint>
#include <span>

#include "transport/muxcool/frame.h"

namespace muxcool = tarsel::transport::muxcool;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t cut = (data[0] & 0x3f) + 1;
  std::span<const uint8_t> rest(data + 1, size - 1);
  muxcool::FrameReader reader;
  while (!rest.empty()) {
    const size_t n = rest.size() < cut ? rest.size() : cut;
    reader.Feed(rest.first(n));
    rest = rest.subspan(n);
    while (auto f = reader.Next())
      (void)muxcool::EncodeFrame(*f);
  }
  return 0;
}
