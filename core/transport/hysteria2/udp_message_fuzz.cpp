// Feeds arbitrary datagram payloads to the UDP message reader; what it accepts must write back
// to a message that reads the same again, and its fragments, at a limit taken from the input,
// must join back into it in any order.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "transport/hysteria2/frame.h"

namespace hy2 = tarsel::transport::hysteria2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = hy2::ParseUdpMessage({data, size});
  if (!m) return 0;
  const auto wire = hy2::EncodeUdpMessage(*m);
  auto again = hy2::ParseUdpMessage(wire);
  if (!again || again->session_id != m->session_id || again->packet_id != m->packet_id ||
      again->fragment_id != m->fragment_id || again->fragment_count != m->fragment_count ||
      again->address != m->address || again->payload != m->payload)
    std::abort();

  hy2::UdpMessage whole = *m;
  whole.fragment_id = 0;
  whole.fragment_count = 1;
  const size_t limit = whole.HeaderSize() + 1 + (size > 0 ? data[0] * 4u : 0u);
  auto parts = hy2::FragmentUdpMessage(whole, limit);
  if (parts.empty()) return 0;
  hy2::FragmentAssembler assembler;
  std::optional<hy2::UdpMessage> joined;
  for (size_t i = parts.size(); i-- > 0;) {
    if (hy2::EncodeUdpMessage(parts[i]).size() > limit) std::abort();
    joined = assembler.Feed(parts[i]);
  }
  if (!joined || joined->payload != whole.payload || joined->address != whole.address) std::abort();
  return 0;
}
