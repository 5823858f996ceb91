// Feeds arbitrary bytes to the parser of the server's key method 2 record and to its
// completeness test: a complete record always parses and consumes exactly its length.
#include <cstdint>
#include <cstdlib>

#include "transport/openvpn/key_method2.h"

namespace ovpn = tarsel::transport::openvpn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  auto parsed = ovpn::ParseServerKeyMethod2RecordConsumed(in);
  if (parsed && parsed->consumed > size) std::abort();
  const auto complete = ovpn::RecordComplete(in);
  if (complete.complete) {
    if (!parsed || complete.length > size) std::abort();
    if (parsed->consumed != complete.length) std::abort();
  }
  return 0;
}
