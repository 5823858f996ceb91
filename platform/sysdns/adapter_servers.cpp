#include "platform/sysdns/adapter_servers.h"

#include <algorithm>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

namespace platform::sysdns {

namespace {

// The server's text, or "" when it is not an address to use.
std::string ServerText(const AdapterDnsServer& server) {
  if (server.family == 4) {
    return boost::asio::ip::address_v4(
               {server.bytes[0], server.bytes[1], server.bytes[2], server.bytes[3]})
        .to_string();
  }
  if (server.family != 6) return {};
  if (server.bytes[0] == 0xfe && server.bytes[1] == 0xc0) return {};
  std::string out = boost::asio::ip::address_v6(server.bytes).to_string();
  if (server.scope_id != 0) out += "%" + std::to_string(server.scope_id);
  return out;
}

}  // namespace

std::vector<std::string> AdapterServers(const std::vector<Adapter>& adapters) {
  std::vector<std::string> out;
  for (const auto& a : adapters) {
    if (!a.up || !a.has_gateway) continue;
    for (const auto& s : a.dns) {
      std::string text = ServerText(s);
      if (text.empty()) continue;
      if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
    }
  }
  return out;
}

}  // namespace platform::sysdns
