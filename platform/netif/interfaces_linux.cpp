// Linux: getifaddrs for names, flags and addresses; SO_BINDTODEVICE for binding (it covers
// both families, so the family argument does not change what is set).
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <map>

#include "platform/netif/interfaces.h"

namespace platform::netif {

namespace {

int MaskLength(const sockaddr* mask) {
  if (mask == nullptr) return -1;
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  if (mask->sa_family == AF_INET) {
    bytes = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    size = 4;
  } else if (mask->sa_family == AF_INET6) {
    bytes =
        reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    size = 16;
  } else {
    return -1;
  }
  // A mask that is not one run of leading ones counts as length 0.
  int ones = 0;
  bool zero_seen = false;
  for (size_t i = 0; i < size; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      bool set = (bytes[i] >> bit) & 1;
      if (set && zero_seen) return 0;
      if (set) {
        ++ones;
      } else {
        zero_seen = true;
      }
    }
  }
  return ones;
}

// The ioctl needs some socket to act on, so a throwaway datagram socket is opened for each query.
// Failure at either step gives 0.
int Mtu(const std::string& name) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  ifreq req{};
  // Copies at most IFNAMSIZ - 1 bytes into the zeroed request, so the last byte stays the
  // terminator.
  std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
  int mtu = ::ioctl(fd, SIOCGIFMTU, &req) == 0 ? req.ifr_mtu : 0;
  ::close(fd);
  return mtu;
}

}  // namespace

InterfaceList ListSystemInterfaces() {
  InterfaceList out;
  ifaddrs* head = nullptr;
  if (::getifaddrs(&head) != 0) {
    out.error = std::strerror(errno);
    return out;
  }
  // getifaddrs returns one entry per address, so an interface with a link-layer, an IPv4 and an
  // IPv6 address appears three times. The map merges these by name. It holds positions rather than
  // pointers, because push_back may move the vector's elements.
  std::map<std::string, size_t> by_name;
  for (ifaddrs* it = head; it != nullptr; it = it->ifa_next) {
    if (it->ifa_name == nullptr) continue;
    std::string name = it->ifa_name;
    auto [pos, inserted] = by_name.emplace(name, out.interfaces.size());
    if (inserted) {
      SystemInterface iface;
      iface.name = name;
      iface.index = static_cast<int>(::if_nametoindex(it->ifa_name));
      iface.mtu = Mtu(name);
      iface.flags = (it->ifa_flags & IFF_UP) ? kFlagUp : 0;
      out.interfaces.push_back(std::move(iface));
    }
    SystemInterface& iface = out.interfaces[pos->second];
    // An entry without an address still lists its interface, which is why this check comes after
    // the insertion.
    if (it->ifa_addr == nullptr) continue;
    if (it->ifa_addr->sa_family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
      // The hardware address length comes from the entry, so it may be empty.
      iface.hardware_addr.assign(ll->sll_addr, ll->sll_addr + ll->sll_halen);
    } else if (it->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      const auto* b = reinterpret_cast<const uint8_t*>(&in->sin_addr);
      iface.addresses.push_back({{b, b + 4}, MaskLength(it->ifa_netmask), 0});
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
      const auto* b = reinterpret_cast<const uint8_t*>(&in6->sin6_addr);
      iface.addresses.push_back({{b, b + 16}, MaskLength(it->ifa_netmask), in6->sin6_scope_id});
    }
  }
  ::freeifaddrs(head);
  return out;
}

// Here the name alone selects the device. An empty name passes length 0, which Linux takes as
// removing an existing binding.
int BindSystemSocket(intptr_t socket, Family /*family*/, int /*index*/, const std::string& name) {
  if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_BINDTODEVICE, name.c_str(),
                   static_cast<socklen_t>(name.size())) != 0) {
    return errno;
  }
  return 0;
}

}  // namespace platform::netif
