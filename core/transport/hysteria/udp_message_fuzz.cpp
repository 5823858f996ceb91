// Feeds arbitrary datagrams to the UDP message reader; what it accepts must pack back to the
// same bytes, and its data, split at a limit taken from the input, must join back in any order.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "transport/hysteria/protocol.h"

namespace hy = tarsel::transport::hysteria;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = hy::UnpackUdpMessage({data, size});
  if (!m) return 0;
  if (hy::PackUdpMessage(*m) != std::vector<uint8_t>(data, data + size)) std::abort();

  hy::Defragger feeder;
  (void)feeder.Feed(*m);

  hy::UdpMessage whole = *m;
  whole.frag_id = 0;
  whole.frag_count = 1;
  const size_t limit = whole.HeaderSize() + 1 + (size > 0 ? data[0] * 4u : 0u);
  auto parts = hy::FragmentUdpMessage(whole, limit, 1);
  if (!parts) return 0;
  hy::Defragger defragger;
  std::optional<hy::UdpMessage> joined;
  for (size_t i = parts->size(); i-- > 0;) {
    if ((*parts)[i].Size() > limit) std::abort();
    joined = defragger.Feed((*parts)[i]);
  }
  if (!joined || joined->data != whole.data || joined->host != whole.host) std::abort();
  return 0;
}
