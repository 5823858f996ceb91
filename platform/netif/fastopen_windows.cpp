// Windows: Fast Open needs ConnectEx with an overlapped socket, which the engine's socket
// layer does not drive; the dialer connects normally and then sends.
#include <winsock2.h>

#include "platform/netif/fastopen.h"

namespace platform::netif {

FastOpenResult FastOpenConnect(intptr_t, const sockaddr*, size_t, const uint8_t*, size_t,
                               size_t& sent, int& error) {
  sent = 0;
  error = 0;
  return FastOpenResult::kUnsupported;
}

bool SynDataAccepted(intptr_t) {
  return false;
}

}  // namespace platform::netif
