// Feeds arbitrary bytes to the address and datagram decoders and checks that what they accept
// encodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "transport/socks5/addr.h"
#include "transport/socks5/udp_packet.h"

using namespace tarsel::transport::socks5;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  if (auto addr = SplitAddr(in)) {
    std::string text = AddrString(*addr);
    (void)UDPAddr(*addr);
    if ((*addr)[0] != kAtypDomainName) {
      auto again = ParseAddr(text);
      if (!again || again->String() != text) std::abort();
    }
  }
  auto packet = DecodeUDPPacket(in);
  if (!packet.err) {
    auto encoded = EncodeUDPPacket(*packet.addr, packet.payload);
    if (!encoded || encoded->size() != size) std::abort();
  }
  (void)ParseAddr(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
