// Linux: whether some link that is up carries a default route, read over rtnetlink.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "platform/sysdns/system_dns.h"

namespace platform::sysdns {

namespace {

// Sends one dump request of `type` and hands every answer message to `each`; false with
// `error` set when the kernel could not be asked.
template <typename Each>
bool DumpKernelTable(int fd, uint16_t type, uint32_t seq, std::string& error, Each each) {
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

// The output links of a default unicast route (one, or each hop of a multipath route).
void DefaultRouteLinks(const nlmsghdr* message, std::set<int>& links) {
  if (message->nlmsg_type != RTM_NEWROUTE) return;
  const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(message));
  if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return;
  int length = static_cast<int>(RTM_PAYLOAD(message));
  for (const rtattr* a = RTM_RTA(route); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
    if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= sizeof(int)) {
      int index = 0;
      std::memcpy(&index, RTA_DATA(a), sizeof index);
      links.insert(index);
    } else if (a->rta_type == RTA_MULTIPATH) {
      auto left = static_cast<int>(RTA_PAYLOAD(a));
      for (const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(a));
           left >= static_cast<int>(sizeof(rtnexthop)) && RTNH_OK(hop, left);
           left -= RTNH_ALIGN(hop->rtnh_len), hop = RTNH_NEXT(hop))
        links.insert(hop->rtnh_ifindex);
    }
  }
}

}  // namespace

bool HasRoutedLink(std::string& error) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) {
    error = std::string("netlink socket: ") + std::strerror(errno);
    return false;
  }
  std::set<int> routed;
  bool found = false;
  const bool asked =
      DumpKernelTable(fd, RTM_GETROUTE, 1, error,
                      [&routed](const nlmsghdr* m) { DefaultRouteLinks(m, routed); }) &&
      DumpKernelTable(fd, RTM_GETLINK, 2, error, [&routed, &found](const nlmsghdr* m) {
        if (m->nlmsg_type != RTM_NEWLINK) return;
        const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(m));
        // Up and running: administratively up with a carrier, as Windows' operational "up".
        const unsigned wanted = IFF_UP | IFF_RUNNING;
        if ((link->ifi_flags & wanted) == wanted && routed.contains(link->ifi_index)) found = true;
      });
  ::close(fd);
  return asked && found;
}

}  // namespace platform::sysdns
