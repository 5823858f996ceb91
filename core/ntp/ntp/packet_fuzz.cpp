// Feeds arbitrary datagrams to the reply checks, as the client reads them from the network,
// and takes the offset arithmetic over whatever times an accepted reply carries.
#include <cstdint>
#include <span>

#include "ntp/ntp/packet.h"

namespace ntp = tarsel::ntp::ntp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> reply(data, size);
  (void)ntp::Answers(reply, 0x0A0A0A0A0A0A0A0A);
  auto times = ntp::ParseReply(reply);
  if (!times) return 0;
  // An accepted reply is a whole server-mode packet with a transmit time.
  if (size < ntp::kPacketSize || (data[0] & 0x07) != 4 || times->transmit == 0) __builtin_trap();
  (void)(ntp::Between(times->receive, times->transmit) + ntp::Between(times->transmit, 0));
  return 0;
}
