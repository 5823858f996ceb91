#pragma once
// One rtnetlink table dump (links, addresses, routes), shared by the Linux backends that read
// the kernel's tables.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace platform::netlink {

// Sends one dump request of `type` (all address families) and hands every answer message to
// `each` until the dump ends; false with `error` set when the kernel could not be asked.
template <typename Each>
bool DumpKernelTable(int fd, std::uint16_t type, std::uint32_t seq, std::string& error, Each each) {
  struct {
    nlmsghdr header;
    rtgenmsg body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = seq;
  request.body.rtgen_family = AF_UNSPEC;
  if (::send(fd, &request, sizeof request, 0) < 0) {
    error = std::string("netlink send: ") + std::strerror(errno);
    return false;
  }
  std::vector<char> buffer(32768);  // heap memory is aligned for nlmsghdr
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::string("netlink receive: ") + std::strerror(n < 0 ? errno : EPIPE);
      return false;
    }
    auto left = static_cast<unsigned int>(n);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
      if (message->nlmsg_seq != seq) continue;
      if (message->nlmsg_type == NLMSG_DONE) return true;
      if (message->nlmsg_type == NLMSG_ERROR) {
        const int e = -static_cast<const nlmsgerr*>(NLMSG_DATA(message))->error;
        error = std::string("netlink dump: ") + std::strerror(e);
        return false;
      }
      each(message);
    }
  }
}

}  // namespace platform::netlink
