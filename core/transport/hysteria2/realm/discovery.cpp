#include "transport/hysteria2/realm/discovery.h"

#include <algorithm>
#include <charconv>

#include "component/resolver/resolver.h"
#include "constant/metadata.h"

namespace tarsel::transport::hysteria2::realm {

namespace ip = boost::asio::ip;

namespace {

constexpr uint16_t kStunPort = 3478;
constexpr size_t kMaxAddresses = 8;

std::optional<uint16_t> ParsePort(std::string_view text) {
  unsigned n = 0;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || err != std::errc() || end != text.data() + text.size() || n > 65535)
    return std::nullopt;
  return static_cast<uint16_t>(n);
}

}  // namespace

Lookup ProxyServerLookup() {
  return [](std::string host) -> nc::Task<Result<std::vector<ip::address>>> {
    auto ips = co_await component::resolver::LookupIPWithResolver(
        host, component::resolver::ProxyServerHostResolver.load());
    if (!ips) co_return ips.error();
    co_return std::vector<ip::address>(ips->begin(), ips->end());
  };
}

std::optional<nc::Addr> ParseSocketAddress(const std::string& text) {
  std::string host, port;
  if (constant::SplitHostPort(text, host, port)) return std::nullopt;
  boost::system::error_code ec;
  const ip::address a = ip::make_address(host, ec);
  const auto p = ParsePort(port);
  if (ec || !p) return std::nullopt;
  return nc::Addr::Udp(a, *p);
}

nc::Task<Result<nc::Addr>> ResolveStunServer(std::string entry, const Lookup& lookup, bool v6) {
  std::string host = entry, port_text;
  uint16_t port = kStunPort;
  if (!constant::SplitHostPort(entry, host, port_text)) {
    const auto p = ParsePort(port_text);
    if (!p) co_return Error::New("stun server " + entry + ": bad port");
    port = *p;
  } else if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  boost::system::error_code ec;
  const ip::address literal = ip::make_address(host, ec);
  if (!ec) co_return nc::Addr::Udp(literal, port);
  if (!lookup) co_return Error::New("stun server " + entry + ": no resolver");
  auto ips = co_await lookup(host);
  if (!ips) co_return ips.error();
  if (ips->empty()) co_return Error::New("stun server " + entry + ": no address");
  auto same = std::find_if(ips->begin(), ips->end(),
                           [v6](const ip::address& a) { return a.is_v6() == v6; });
  co_return nc::Addr::Udp(same != ips->end() ? *same : ips->front(), port);
}

std::vector<std::string> AddressList(const std::vector<nc::Addr>& found, const nc::Addr& local) {
  std::vector<std::string> out;
  auto add = [&out](const nc::Addr& a) {
    const std::string text = a.String();
    if (out.size() < kMaxAddresses && std::find(out.begin(), out.end(), text) == out.end())
      out.push_back(text);
  };
  for (const auto& a : found)
    add(a);
  if (local.IsIP() && !local.IP().is_unspecified()) add(local);
  return out;
}

}  // namespace tarsel::transport::hysteria2::realm
