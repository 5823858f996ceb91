#pragma once
// Matchers built from geodata records: a GeoSite list as a succinct domain set plus keyword
// and regular-expression matchers, a GeoIP entry as an IP range set, and their negations.
#include <memory>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "common/errors/result.h"
#include "component/geodata/router/messages.h"

namespace tarsel::component::geodata::router {

class DomainMatcher {
 public:
  virtual ~DomainMatcher() = default;
  virtual bool ApplyDomain(std::string_view domain) const = 0;
  // The number of records it was built from, whatever their types.
  virtual int Count() const = 0;
};

class IPMatcher {
 public:
  virtual ~IPMatcher() = default;
  virtual bool Match(const boost::asio::ip::address& ip) const = 0;
  virtual int Count() const = 0;
};

using DomainMatcherPtr = std::shared_ptr<const DomainMatcher>;
using IPMatcherPtr = std::shared_ptr<const IPMatcher>;

// "Domain" and "Full" records go to a succinct domain set (a pattern it refuses fails the
// list); "Plain" records are case-sensitive substrings and "Regex" records RE2 expressions
// (a compile error fails the list), tested in record order after the set.
Result<DomainMatcherPtr> NewSuccinctMatcherGroup(const std::vector<Domain>& domains);

// The same records in a minimal-perfect-hash table ("Domain", "Full"), a keyword automaton
// ("Plain", without case) and RE2 expressions; names are lower-cased before matching. A record
// type outside the four fails with "unsupported domain type %v".
Result<DomainMatcherPtr> NewMphMatcherGroup(const std::vector<Domain>& domains);

// The CIDRs of an entry merged into one range set; an address of another length than 4 or 16
// bytes, or a prefix too long for its family, fails the entry.
Result<IPMatcherPtr> NewGeoIPMatcher(const std::vector<CIDR>& cidrs);

DomainMatcherPtr NewNotDomainMatcherGroup(DomainMatcherPtr matcher);
IPMatcherPtr NewNotIpMatcherGroup(IPMatcherPtr matcher);

}  // namespace tarsel::component::geodata::router
