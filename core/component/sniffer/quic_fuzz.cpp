// Arbitrary datagrams through one QUIC flow wrapper. The input is split into datagrams at each
// two-byte length prefix, so several packets of one flow are exercised.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "component/sniffer/quic_sniffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarsel::component::sniffer;
  quicPacketSender flow(nullptr, {});
  size_t at = 0;
  while (at + 2 <= size) {
    size_t n = (size_t{data[at]} << 8) | data[at + 1];
    at += 2;
    if (n > size - at) n = size - at;
    if (flow.readQUICData({data + at, n})) break;
    at += n;
  }
  return 0;
}
