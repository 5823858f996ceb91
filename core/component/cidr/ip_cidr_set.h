#pragma once
// A set of IPv4 and IPv6 address ranges, built from CIDR prefixes or read from its binary form
// (the body of an "ipcidr" TRS rule set). Built once (adds, then Merge) or read once, then only
// queried; lookups are a binary search over the merged ranges and need no lock.
#include <compare>
#include <cstdint>
#include <istream>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "common/errors/result.h"

namespace tarsel::component::cidr {

// An address as a sortable key: every IPv4 address sorts before every IPv6 address. An IPv4
// address and its IPv4-mapped IPv6 form are different keys.
struct IpKey {
  uint8_t family = 4;  // 4 or 6
  uint64_t hi = 0;     // IPv6: the first 8 bytes; IPv4: 0
  uint64_t lo = 0;     // IPv6: the last 8 bytes; IPv4: the address

  auto operator<=>(const IpKey&) const = default;
  static IpKey Of(const boost::asio::ip::address& addr);
};

struct IpRange {
  IpKey from;  // both ends included
  IpKey to;
  bool operator==(const IpRange&) const = default;
};

class IpCidrSet {
 public:
  // Parses "address/bits" and adds the prefix; the parse error as it is.
  Error AddIpCidrForString(std::string_view prefix);
  // Adds the range of the prefix (host bits cleared).
  Error AddIpCidr(const boost::asio::ip::address& addr, int bits);
  // Sorts and joins touching or overlapping ranges. Runs after the last add, before lookups.
  Error Merge();
  // The zone of an IPv6 address is ignored.
  bool IsContain(const boost::asio::ip::address& addr) const;
  bool MatchIp(const boost::asio::ip::address& addr) const {
    return !rr_.empty() && IsContain(addr);
  }

  const std::vector<IpRange>& Ranges() const { return rr_; }

 private:
  friend Result<std::shared_ptr<IpCidrSet>> ReadIpCidrSet(std::istream& in);
  std::vector<IpRange> rr_;
};

std::shared_ptr<IpCidrSet> NewIpCidrSet();

// Stream errors of ReadIpCidrSet: nothing left before a field, or a field cut short.
extern const Error kIpSetEOF;
extern const Error kIpSetUnexpectedEOF;

// Reads the binary form: version byte 1, a signed big-endian 64-bit range count above 0, then
// per range the first and last address as 16 bytes each (IPv4-mapped addresses read as IPv4).
// Ranges are kept as stored. The count is never trusted for allocation: the list grows as the
// ranges arrive.
Result<std::shared_ptr<IpCidrSet>> ReadIpCidrSet(std::istream& in);

}  // namespace tarsel::component::cidr
