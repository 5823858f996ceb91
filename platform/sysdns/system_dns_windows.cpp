// Windows: the DNS servers of the active adapters from GetAdaptersAddresses.
// The Windows headers must come in this order.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/sysdns/system_dns.h"

namespace platform::sysdns {

namespace {

std::string SystemErrorText(ULONG code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = n ? std::string(text, n) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
    out.pop_back();
  return out;
}

// The server's text, or "" when it is not an address to use.
std::string ServerText(const SOCKET_ADDRESS& address) {
  const sockaddr* sa = address.lpSockaddr;
  if (sa == nullptr) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(sa);
    if (!inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) return {};
    return text;
  }
  if (sa->sa_family != AF_INET6) return {};
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(sa);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&v6->sin6_addr);
  // Deprecated site-local defaults that Windows fills in.
  if (bytes[0] == 0xfe && bytes[1] == 0xc0) return {};
  if (!inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text)) return {};
  std::string out = text;
  if (v6->sin6_scope_id != 0) out += "%" + std::to_string(v6->sin6_scope_id);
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
    out.error = "getadaptersaddresses: " + SystemErrorText(result);
    return out;
  }
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp || a->FirstGatewayAddress == nullptr) continue;
    for (auto* s = a->FirstDnsServerAddress; s; s = s->Next) {
      std::string text = ServerText(s->Address);
      if (text.empty()) continue;
      if (std::find(out.servers.begin(), out.servers.end(), text) == out.servers.end())
        out.servers.push_back(text);
    }
  }
  return out;
}

}  // namespace platform::sysdns
