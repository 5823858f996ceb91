// Feeds arbitrary bytes through the bundle reader in chunks, as a response body arrives: the
// first byte sets the chunk size. Every byte must come out once, as a packet, a length field
// or what is left pending at the end.
#include <cstddef>
#include <cstdint>
#include <span>

#include "transport/mekya/bundle.h"

namespace mekya = tarsel::transport::mekya;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = size_t{data[0]} + 1;
  std::span<const uint8_t> rest(data + 1, size - 1);
  mekya::BundleReader reader;
  size_t out = 0;
  while (!rest.empty()) {
    const size_t n = std::min(chunk, rest.size());
    reader.Feed(rest.first(n));
    rest = rest.subspan(n);
    while (auto packet = reader.Next())
      out += 2 + packet->size();
  }
  if (out + reader.Pending() != size - 1) __builtin_trap();
  const std::string end = reader.End().text();
  if (end != "EOF" && end != "unexpected EOF") __builtin_trap();
  return 0;
}
