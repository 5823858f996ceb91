// Windows: the DNS servers of the active adapters from GetAdaptersAddresses.
// The Windows headers must come in this order.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/sysdns/adapter_servers.h"
#include "platform/sysdns/system_dns.h"
#include "platform/wintext/system_error_text_windows.h"

namespace platform::sysdns {

namespace {

// The address as the portable selection reads it.
AdapterDnsServer ServerOf(const SOCKET_ADDRESS& address) {
  AdapterDnsServer out;
  const sockaddr* sa = address.lpSockaddr;
  if (sa == nullptr) return out;
  if (sa->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(sa);
    out.family = 4;
    std::memcpy(out.bytes.data(), &v4->sin_addr, 4);
  } else if (sa->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(sa);
    out.family = 6;
    std::memcpy(out.bytes.data(), &v6->sin6_addr, 16);
    out.scope_id = v6->sin6_scope_id;
  }
  return out;
}

}  // namespace

ServerList ReadSystemDnsServers() {
  ServerList out;
  ULONG size = 15000;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (;;) {
    buffer.resize(size);
    ULONG asked = size;
    result = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX | GAA_FLAG_INCLUDE_GATEWAYS,
                                  nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                  &size);
    if (result == ERROR_BUFFER_OVERFLOW && size > asked) continue;
    break;
  }
  if (result == ERROR_NO_DATA || (result == NO_ERROR && size == 0)) return out;
  if (result != NO_ERROR) {
    out.error = "getadaptersaddresses: " + wintext::SystemErrorText(result, "\r\n ");
    return out;
  }
  std::vector<Adapter> adapters;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
    Adapter adapter;
    adapter.up = a->OperStatus == IfOperStatusUp;
    adapter.has_gateway = a->FirstGatewayAddress != nullptr;
    for (auto* s = a->FirstDnsServerAddress; s; s = s->Next)
      adapter.dns.push_back(ServerOf(s->Address));
    adapters.push_back(std::move(adapter));
  }
  out.servers = AdapterServers(adapters);
  return out;
}

}  // namespace platform::sysdns
