// rtnetlink: one socket subscribed to link, address and route changes wakes the watch thread,
// which then asks the kernel for every link and address again over a second socket and reports
// the connection types when they differ from the last report. Both sockets are made by the
// constructor, so they belong to the network namespace of the thread that made the watcher.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/connectivity/link_kind.h"
#include "platform/netlink/netlink_dump_linux.h"

namespace platform::connectivity {
namespace {

struct LinkState {
  LinkFacts facts;
  std::string name;
  bool up = false;
};

// Closes a file descriptor when it goes away.
struct OwnedFd {
  explicit OwnedFd(int fd = -1) : fd(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

int OpenRouteSocket(unsigned groups) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = groups;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SysfsHas(const std::string& link, const char* entry) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::path("/sys/class/net") / link / entry, ignored);
}

void ReadLinkMessage(nlmsghdr* message, std::map<int, LinkState>& links) {
  auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(message));
  LinkState link;
  link.facts.hardware_type = info->ifi_type;
  link.up = (info->ifi_flags & IFF_UP) != 0;
  int length = static_cast<int>(IFLA_PAYLOAD(message));
  for (auto* attribute = IFLA_RTA(info); RTA_OK(attribute, length);
       attribute = RTA_NEXT(attribute, length)) {
    if (attribute->rta_type == IFLA_IFNAME) {
      link.name = static_cast<const char*>(RTA_DATA(attribute));
    } else if (attribute->rta_type == IFLA_LINKINFO) {
      int nested_length = static_cast<int>(RTA_PAYLOAD(attribute));
      for (auto* nested = static_cast<rtattr*>(RTA_DATA(attribute)); RTA_OK(nested, nested_length);
           nested = RTA_NEXT(nested, nested_length)) {
        if (nested->rta_type == IFLA_INFO_KIND)
          link.facts.driver_kind = static_cast<const char*>(RTA_DATA(nested));
      }
    }
  }
  if (!link.name.empty()) {
    link.facts.wireless = SysfsHas(link.name, "wireless") || SysfsHas(link.name, "phy80211");
    link.facts.tun = SysfsHas(link.name, "tun_flags");
  }
  links[info->ifi_index] = std::move(link);
}

// Links with an address that can reach beyond the machine: any IPv4 address, or an IPv6 address
// of global scope (every IPv6 link has a link-local one).
void ReadAddressMessage(nlmsghdr* message, std::set<int>& addressed) {
  auto* info = static_cast<ifaddrmsg*>(NLMSG_DATA(message));
  if (info->ifa_family == AF_INET ||
      (info->ifa_family == AF_INET6 && info->ifa_scope == RT_SCOPE_UNIVERSE))
    addressed.insert(static_cast<int>(info->ifa_index));
}

class NetlinkConnectivityWatcher : public ConnectivityWatcher {
 public:
  NetlinkConnectivityWatcher()
      : events_(OpenRouteSocket(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR |
                                RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE)),
        queries_(OpenRouteSocket(0)),
        stop_(::eventfd(0, EFD_CLOEXEC)) {}

  ~NetlinkConnectivityWatcher() override {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto written = ::write(stop_.fd, &one, sizeof one);
      thread_.join();
    }
  }

  ConnectionTypes Current() override {
    std::lock_guard lock(query_mutex_);
    if (queries_.fd < 0) return {ConnectionType::none};
    std::map<int, LinkState> links;
    std::set<int> addressed;
    std::string ignored;  // a table that cannot be read adds nothing
    netlink::DumpKernelTable(queries_.fd, RTM_GETLINK, ++seq_, ignored,
                             [&](nlmsghdr* message) { ReadLinkMessage(message, links); });
    netlink::DumpKernelTable(queries_.fd, RTM_GETADDR, ++seq_, ignored,
                             [&](nlmsghdr* message) { ReadAddressMessage(message, addressed); });
    ConnectionTypes types;
    for (const auto& [index, link] : links) {
      if (!link.up || !addressed.contains(index)) continue;
      if (auto type = ClassifyLink(link.facts)) types.push_back(*type);
    }
    return NormalizeTypes(std::move(types));
  }

  void Start(std::function<void(ConnectionTypes)> changed) override {
    {
      std::lock_guard lock(callback_mutex_);
      changed_ = std::move(changed);
    }
    if (thread_.joinable() || events_.fd < 0 || stop_.fd < 0) return;
    last_ = Current();
    thread_ = std::thread([this] { WatchLoop(); });
  }

 private:
  void WatchLoop() {
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
      pollfd fds[2] = {{events_.fd, POLLIN, 0}, {stop_.fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      // Drain the burst of events one change makes, then look once.
      while (::recv(events_.fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
      }
      ConnectionTypes now = Current();
      if (now == last_) continue;
      last_ = now;
      std::lock_guard lock(callback_mutex_);
      if (changed_) changed_(std::move(now));
    }
  }

  OwnedFd events_;
  OwnedFd queries_;
  OwnedFd stop_;
  std::mutex query_mutex_;
  std::uint32_t seq_ = 0;
  std::mutex callback_mutex_;
  std::function<void(ConnectionTypes)> changed_;
  ConnectionTypes last_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<ConnectivityWatcher> MakeSystemConnectivityWatcher() {
  return std::make_unique<NetlinkConnectivityWatcher>();
}

}  // namespace platform::connectivity
