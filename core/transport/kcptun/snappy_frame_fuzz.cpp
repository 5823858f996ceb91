// Feeds arbitrary bytes to the Snappy framing reader in pieces whose size the first byte
// picks, the way KCP reads cut them. No chunk may decode to more than one block.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "transport/kcptun/snappy_frame.h"

namespace kcptun = tarsel::transport::kcptun;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t cut = data[0] + 1;
  std::span<const uint8_t> rest(data + 1, size - 1);
  kcptun::SnappyFrameReader reader;
  std::vector<uint8_t> out;
  while (!rest.empty()) {
    const size_t n = rest.size() < cut ? rest.size() : cut;
    const size_t before = out.size();
    reader.Feed(rest.first(n), out);
    rest = rest.subspan(n);
    // One feed of n bytes holds at most n / 4 chunks, each at most one block.
    if (out.size() - before > (n / 4 + 2) * kcptun::kSnappyMaxBlock) __builtin_trap();
  }
  return 0;
}
