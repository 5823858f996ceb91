/*
 * Connects a TCP socket and hands over its first bytes in one sendto call, then can tell from the
 * kernel's TCP state whether the peer took data in the SYN.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/netif/fastopen.h"

namespace platform::netif {

FastOpenResult FastOpenConnect(intptr_t socket, const sockaddr* target, size_t target_len,
                               const uint8_t* data, size_t size, size_t& sent, int& error) {
  sent = 0;
  error = 0;
  ssize_t n = ::sendto(static_cast<int>(socket), data, size, MSG_FASTOPEN | MSG_NOSIGNAL, target,
                       static_cast<socklen_t>(target_len));
  if (n >= 0) {
    sent = static_cast<size_t>(n);
    return FastOpenResult::kSent;
  }
  // The handshake is under way and `sent` stays 0, so the caller still has all of the data to
  // send.
  if (errno == EINPROGRESS) return FastOpenResult::kInProgress;
  if (errno == EOPNOTSUPP || errno == ENOTSUP || errno == ENOPROTOOPT) {
    return FastOpenResult::kUnsupported;
  }
  error = errno;
  return FastOpenResult::kFailed;
}

bool SynDataAccepted(intptr_t socket) {
  tcp_info info{};
  socklen_t len = sizeof(info);
  // A failed query counts as not accepted.
  if (::getsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_INFO, &info, &len) != 0) {
    return false;
  }
  return (info.tcpi_options & TCPI_OPT_SYN_DATA) != 0;
}

}  // namespace platform::netif
