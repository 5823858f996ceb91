#pragma once
// One value of the hosts table: a list of addresses, or an alias of another domain.
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "common/errors/result.h"

namespace tarsel::component::resolver {

struct HostValue {
  bool IsDomain = false;
  std::vector<boost::asio::ip::address> IPs;  // empty for an alias
  std::string Domain;                         // the alias target, without outer dots

  // One of the addresses at random; "value type is error" for an alias.
  Result<boost::asio::ip::address> RandIP() const;
};

// One text: an address, or else an alias. Several texts: all addresses. IPv4-mapped
// addresses become plain IPv4 addresses.
Result<HostValue> NewHostValue(const std::vector<std::string>& values);
Result<HostValue> NewHostValueByIPs(std::vector<boost::asio::ip::address> ips);
Result<HostValue> NewHostValueByDomain(std::string_view domain);

// The address itself, or the IPv4 address inside an IPv4-mapped IPv6 address.
boost::asio::ip::address Unmap(const boost::asio::ip::address& ip);

}  // namespace tarsel::component::resolver
