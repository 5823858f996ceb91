#pragma once
// GEOIP and SRC-GEOIP: the country (or "lan", the local ranges) of the destination or source
// address. The codes come from the country database and are cached in the connection's
// metadata, so that the rules of one connection look its address up once.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "common/errors/result.h"
#include "constant/rule.h"
#include "rules/common/address_lookup_rule.h"

namespace tarsel::rules::common {

// Private, unspecified, loopback, multicast and link-local addresses; an IPv4-mapped IPv6
// address is tested as IPv6 and so is never local.
bool isLan(const boost::asio::ip::address& ip);

class GEOIP final : public AddressLookupRule<constant::RuleGroup, constant::RuleType::GeoIP,
                                             constant::RuleType::SrcGeoIP>,
                    public constant::IpMatcher {
 public:
  using AddressLookupRule::AddressLookupRule;

  std::pair<bool, std::string> Match(constant::Metadata& metadata,
                                     const constant::RuleMatchHelper& helper) override;
  // No metadata, no resolution, no caching.
  bool MatchIp(const boost::asio::ip::address& ip) const override;
  // The records of the GeoIP.dat entry in geodata mode; 0 for "lan" and the country database.
  int GetRecodeSize() const override;
  const std::string& GetCountry() const { return payload_; }
};

// The DNS fallback filter's test over a GEOIP record: true when an answer is foreign (not
// local, and not of the country), so that the fallback servers are asked.
class DnsFallbackFilter final : public constant::IpMatcher {
 public:
  explicit DnsFallbackFilter(std::shared_ptr<const GEOIP> geoip) : geoip_(std::move(geoip)) {}
  bool MatchIp(const boost::asio::ip::address& ip) const override;

 private:
  std::shared_ptr<const GEOIP> geoip_;
};

// Lower-cases the country; every code but "lan" needs the country database first (its error
// is logged as "can't initial GeoIP: %s" and returned).
Result<std::shared_ptr<GEOIP>> NewGEOIP(const std::string& country, const std::string& adapter,
                                        bool isSrc, bool noResolve);

// IP-ASN and SRC-IP-ASN: the autonomous system number of the address, in decimal.
class ASN final : public AddressLookupRule<constant::Rule, constant::RuleType::IPASN,
                                           constant::RuleType::SrcIPASN> {
 public:
  using AddressLookupRule::AddressLookupRule;

  // Stores "<number> <organisation>" in SrcIPASN or DstIPASN whether or not it matches.
  std::pair<bool, std::string> Match(constant::Metadata& metadata,
                                     const constant::RuleMatchHelper& helper) override;
};

// Needs the ASN database first (its error is logged as "can't initial ASN: %s" and returned).
Result<std::shared_ptr<ASN>> NewIPASN(const std::string& payload, const std::string& adapter,
                                      bool isSrc, bool noResolve);

}  // namespace tarsel::rules::common
