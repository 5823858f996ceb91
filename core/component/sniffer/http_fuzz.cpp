// Arbitrary bytes as the start of a stream to the HTTP sniffer.
#include <cstddef>
#include <cstdint>

#include "component/sniffer/http_sniffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarsel::component::sniffer;
  static const HTTPSniffer sniffer(std::make_shared<BaseSniffer>(
      tarsel::common::utils::IntRanges<uint16_t>(), tarsel::constant::TCP));
  SniffResult r = sniffer.SniffData({data, size});
  if (r.need != 0 && r.need <= static_cast<int64_t>(size)) __builtin_trap();
  return 0;
}
