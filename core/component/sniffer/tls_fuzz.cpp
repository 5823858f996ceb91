// Arbitrary bytes as the start of a stream to the TLS sniffer.
#include <cstddef>
#include <cstdint>

#include "component/sniffer/tls_sniffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarsel::component::sniffer;
  SniffResult r = SniffTLS({data, size});
  // A request for more data always asks for more than was given.
  if (r.need != 0 && r.need <= static_cast<int64_t>(size)) __builtin_trap();
  ReadClientHello({data, size});
  return 0;
}
