/*
 * Builds hosts values from configuration texts and picks addresses from them. A value is either a
 * non-empty address list or an alias with an empty list, and the constructors here return an error
 * rather than a value that is neither.
 */
#include "component/resolver/host_value.h"

#include "component/resolver/random.h"

namespace tarsel::component::resolver {

using boost::asio::ip::address;

address Unmap(const address& ip) {
  if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
  }
  return ip;
}

Result<address> HostValue::RandIP() const {
  if (IsDomain) return Error::New("value type is error");
  if (IPs.empty()) return Error::New("ip list is empty");
  return IPs[RandomIndex(IPs.size())];
}

Result<HostValue> NewHostValue(const std::vector<std::string>& values) {
  if (values.empty()) return Error::New("value is empty");
  // Only a lone text may be an alias; in a longer list a single domain makes the whole value fail.
  if (values.size() == 1) {
    boost::system::error_code ec;
    address ip = boost::asio::ip::make_address(values[0], ec);
    if (!ec) return HostValue{false, {Unmap(ip)}, ""};
    return NewHostValueByDomain(values[0]);
  }
  std::vector<address> ips;
  for (const auto& text : values) {
    boost::system::error_code ec;
    address ip = boost::asio::ip::make_address(text, ec);
    if (ec) return Errorf("ParseAddr(%q): %s", text, ec.message());
    ips.push_back(Unmap(ip));
  }
  return NewHostValueByIPs(std::move(ips));
}

Result<HostValue> NewHostValueByIPs(std::vector<address> ips) {
  if (ips.empty()) return Error::New("ip list is empty");
  return HostValue{false, std::move(ips), ""};
}

// Outer dots go first, then an inner one is required: ".example.com." becomes "example.com", while
// "localhost" and "..." are rejected.
Result<HostValue> NewHostValueByDomain(std::string_view domain) {
  while (!domain.empty() && domain.front() == '.')
    domain.remove_prefix(1);
  while (!domain.empty() && domain.back() == '.')
    domain.remove_suffix(1);
  if (domain.find('.') == std::string_view::npos) return Error::New("invalid domain");
  return HostValue{true, {}, std::string(domain)};
}

}  // namespace tarsel::component::resolver
