// Windows: GetAdaptersAddresses for the table; IP_UNICAST_IF / IPV6_UNICAST_IF for binding
// (the IPv4 option takes the index in network byte order, the IPv6 one in host order).
// The Windows headers must come in this order.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <string>
#include <vector>

#include "platform/netif/interfaces.h"
#include "platform/wintext/wide_text_windows.h"

namespace platform::netif {

InterfaceList ListSystemInterfaces() {
  InterfaceList out;
  // On overflow the call writes the size it needs back into `size`, and the next pass grows the
  // buffer to it. Several tries are allowed because the table can grow between two calls.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  // Starting with the overflow code lets the loop run its first pass.
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int tries = 0; tries < 3 && result == ERROR_BUFFER_OVERFLOW; ++tries) {
    buffer.resize(size);
    result = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result != NO_ERROR) {
    out.error = "GetAdaptersAddresses failed: " + std::to_string(result);
    return out;
  }
  // The adapter records and the addresses they point to lie inside `buffer`, so it must stay alive
  // and unresized during this walk.
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr;
       a = a->Next) {
    SystemInterface iface;
    // IfIndex is 0 when IPv4 is not available on the adapter, and the IPv6 index then stands in.
    iface.index = static_cast<int>(a->IfIndex != 0 ? a->IfIndex : a->Ipv6IfIndex);
    iface.mtu = static_cast<int>(a->Mtu);
    iface.name = wintext::NarrowUtf16(a->FriendlyName);
    iface.hardware_addr.assign(a->PhysicalAddress, a->PhysicalAddress + a->PhysicalAddressLength);
    iface.flags = a->OperStatus == IfOperStatusUp ? kFlagUp : 0;
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa->sa_family == AF_INET) {
        const auto* b =
            reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
        // Windows supplies the prefix length directly, so no mask has to be counted. IPv4
        // addresses carry no scope, hence the 0.
        iface.addresses.push_back({{b, b + 4}, u->OnLinkPrefixLength, 0});
      } else if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        const auto* b = reinterpret_cast<const uint8_t*>(&in6->sin6_addr);
        iface.addresses.push_back({{b, b + 16}, u->OnLinkPrefixLength, in6->sin6_scope_id});
      }
    }
    out.interfaces.push_back(std::move(iface));
  }
  return out;
}

int BindSystemSocket(intptr_t socket, Family family, int index, const std::string& /*name*/) {
  int rc;
  if (family == Family::kV6) {
    DWORD value = static_cast<DWORD>(index);
    rc = setsockopt(static_cast<SOCKET>(socket), IPPROTO_IPV6, 31 /* IPV6_UNICAST_IF */,
                    reinterpret_cast<const char*>(&value), sizeof(value));
  } else {
    // On a little-endian machine index 5 becomes 0x05000000. Without the swap Windows would read
    // another value than the intended index.
    DWORD value = htonl(static_cast<DWORD>(index));
    rc = setsockopt(static_cast<SOCKET>(socket), IPPROTO_IP, 31 /* IP_UNICAST_IF */,
                    reinterpret_cast<const char*>(&value), sizeof(value));
  }
  // The error code is per thread and later socket calls can overwrite it, so it is read straight
  // after setsockopt.
  return rc == 0 ? 0 : WSAGetLastError();
}

}  // namespace platform::netif
