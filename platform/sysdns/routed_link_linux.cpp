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

#include "platform/netlink/netlink_dump_linux.h"
#include "platform/sysdns/system_dns.h"

namespace platform::sysdns {

namespace {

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
      netlink::DumpKernelTable(fd, RTM_GETROUTE, 1, error,
                               [&routed](const nlmsghdr* m) { DefaultRouteLinks(m, routed); }) &&
      netlink::DumpKernelTable(fd, RTM_GETLINK, 2, error, [&routed, &found](const nlmsghdr* m) {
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
