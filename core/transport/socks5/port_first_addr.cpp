/*
 * Rewrites an address from type first, port last to port first.
 */
#include "transport/socks5/port_first_addr.h"

namespace tarsel::transport::socks5 {

void AppendPortFirst(std::vector<uint8_t>& out, const Addr& a) {
  const std::vector<uint8_t>& b = a.bytes();
  if (b.size() < 3) return;
  out.insert(out.end(), b.end() - 2, b.end());  // the port first
  switch (b[0]) {
    case kAtypIPv4:
      out.push_back(kPortFirstIPv4);
      break;
    case kAtypIPv6:
      out.push_back(kPortFirstIPv6);
      break;
    default:
      out.push_back(kPortFirstDomain);
      break;
  }
  // Leaves out the type byte and port: 3,1,'a',0,53 becomes 0,53,2,1,'a'.
  out.insert(out.end(), b.begin() + 1, b.end() - 2);
}

}  // namespace tarsel::transport::socks5
