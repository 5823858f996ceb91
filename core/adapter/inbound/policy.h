#pragma once
// The engine-wide inbound policy the HTTP, SOCKS and mixed listeners apply to each client:
// which addresses may connect and which skip authentication. The lists are replaced whole by
// the configuration and read by every accept.
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "common/net/conn/addr.h"

namespace tarsel::adapter::inbound {

struct Prefix {
  boost::asio::ip::address addr;
  int bits = 0;
  bool Contains(const boost::asio::ip::address& ip) const;
};
// "192.168.0.0/16", "::/0"; empty for anything else.
std::optional<Prefix> ParsePrefix(std::string_view text);

void SetSkipAuthPrefixes(std::vector<Prefix> prefixes);
std::vector<Prefix> SkipAuthPrefixes();
void SetAllowedIPs(std::vector<Prefix> prefixes);
std::vector<Prefix> AllowedIPs();
void SetDisAllowedIPs(std::vector<Prefix> prefixes);
std::vector<Prefix> DisAllowedIPs();

// True when the client MAY connect: its IP lies in an allowed prefix and in no refused one.
// An address that cannot be read is not allowed.
bool IsRemoteAddrDisAllowed(const common::net::conn::Addr& addr);
// True when the client's IP lies in a skip-auth prefix.
bool SkipAuthRemoteAddr(const common::net::conn::Addr& addr);

bool PrefixesContains(const std::vector<Prefix>& prefixes,
                      const std::optional<boost::asio::ip::address>& ip);

}  // namespace tarsel::adapter::inbound
