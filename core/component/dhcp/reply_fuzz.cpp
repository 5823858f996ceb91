// Arbitrary datagrams as DHCP replies: the parser must reject or read them without reading
// outside the datagram, and whatever it accepts must give its servers and type.
#include <cstddef>
#include <cstdint>
#include <span>

#include "component/dhcp/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reply = tarsel::component::dhcp::ParseReply(std::span<const uint8_t>(data, size));
  if (reply.ok()) {
    (void)reply->Type();
    (void)reply->DNSServers();
  }
  return 0;
}
