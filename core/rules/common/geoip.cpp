/*
 * Decides whether a connection's source or destination address belongs to a country, to the local
 * ranges or to an autonomous system. Both Match methods take the address from RuleIP and return
 * false when there is none, while the MatchIp methods work on a bare address. Country answers come
 * from one of two sources, picked by GeodataMode() at each call: a matcher loaded by code, or the
 * code list of the IP database. The factories initialise the data before they hand out a rule,
 * except for "lan", which needs just arithmetic on the address.
 */
#include "rules/common/geoip.h"

#include <algorithm>

#include "component/geodata/geodata.h"
#include "component/mmdb/mmdb.h"
#include "log/log.h"
#include "rules/common/rule_ip.h"
#include "rules/common/text.h"

namespace tarsel::rules::common {

namespace {

bool Holds(const std::vector<std::string>& codes, const std::string& code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Without a reader the list is empty, which callers read as an address that has no country.
std::vector<std::string> LookupCodes(const boost::asio::ip::address& ip) {
  auto reader = component::mmdb::IPInstance();
  if (!reader) return {};
  return reader->LookupCode(ip);
}

}  // namespace

bool isLan(const boost::asio::ip::address& ip) {
  if (ip.is_unspecified() || ip.is_loopback() || ip.is_multicast()) return true;
  if (ip.is_v4()) {
    const uint32_t v = ip.to_v4().to_uint();
    return (v >> 24) == 10 || (v >> 20) == (172u << 4 | 1) || (v >> 16) == (192u << 8 | 168) ||
           (v >> 16) == (169u << 8 | 254);
  }
  const auto b = ip.to_v6().to_bytes();
  // The masks keep 7 and 10 bits: fd00::1 gives 0xfd & 0xfe = 0xfc, and fe80::1 passes with 0xfe
  // followed by 0x80.
  return (b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80);
}

std::pair<bool, std::string> GEOIP::Match(constant::Metadata& metadata,
                                          const constant::RuleMatchHelper& helper) {
  const constant::IP& ip = RuleIP(metadata, helper, isSourceIP_, noResolveIP_);
  if (!ip) return {false, adapter_};
  if (payload_ == "lan") return {isLan(*ip), adapter_};
  // A reference into the metadata, so a list stored below stays there for later rules that test
  // the same side.
  auto& cached = isSourceIP_ ? metadata.SrcGeoIP : metadata.DstGeoIP;
  if (component::geodata::GeodataMode()) {
    // Only positive answers are cached in this mode.
    if (cached && Holds(*cached, payload_)) return {true, adapter_};
    // A cached list that lacks this code proves nothing here, since it holds just the codes that
    // have matched so far.
    auto matcher = component::geodata::LoadGeoIPMatcher(payload_);
    if (!matcher || !(*matcher)->Match(*ip)) return {false, adapter_};
    if (!cached) cached = std::make_shared<std::vector<std::string>>();
    cached->push_back(payload_);
    return {true, adapter_};
  }
  if (cached) return {Holds(*cached, payload_), adapter_};
  // An empty result is stored as well: the pointer is then non-null, so a later rule is answered
  // by the line above without another lookup.
  cached = std::make_shared<std::vector<std::string>>(LookupCodes(*ip));
  return {Holds(*cached, payload_), adapter_};
}

bool GEOIP::MatchIp(const boost::asio::ip::address& ip) const {
  if (payload_ == "lan") return isLan(ip);
  if (component::geodata::GeodataMode()) {
    auto matcher = component::geodata::LoadGeoIPMatcher(payload_);
    return matcher && (*matcher)->Match(ip);
  }
  return Holds(LookupCodes(ip), payload_);
}

bool DnsFallbackFilter::MatchIp(const boost::asio::ip::address& ip) const {
  if (isLan(ip)) return false;
  const std::string& country = geoip_->GetCountry();
  // Local addresses have already returned, so for "lan" whatever is left is foreign.
  if (country == "lan") return true;
  if (component::geodata::GeodataMode()) {
    auto matcher = component::geodata::LoadGeoIPMatcher(country);
    return matcher && !(*matcher)->Match(ip);
  }
  // An address with no code at all counts as foreign.
  return !Holds(LookupCodes(ip), country);
}

int GEOIP::GetRecodeSize() const {
  if (payload_ == "lan" || !component::geodata::GeodataMode()) return 0;
  auto matcher = component::geodata::LoadGeoIPMatcher(payload_);
  return matcher ? (*matcher)->Count() : 0;
}

Result<std::shared_ptr<GEOIP>> NewGEOIP(const std::string& country, const std::string& adapter,
                                        bool isSrc, bool noResolve) {
  auto rule = std::make_shared<GEOIP>(ToLower(country), adapter, isSrc, noResolve);
  if (rule->GetCountry() != "lan") {
    if (Error err = component::geodata::InitGeoIP()) {
      log::Errorln("can't initial GeoIP: %s", err.text());
      return err;
    }
    if (component::geodata::GeodataMode()) {
      auto matcher = component::geodata::LoadGeoIPMatcher(rule->GetCountry());
      // Loading the matcher here makes a bad code fail at creation; in later matching a failed
      // load just means no match.
      if (!matcher) return Errorf("[GeoIP] %w", matcher.error());
      log::Infoln("Finished initial GeoIP rule %s => %s, records: %d", rule->GetCountry(), adapter,
                  (*matcher)->Count());
    }
  }
  return rule;
}

std::pair<bool, std::string> ASN::Match(constant::Metadata& metadata,
                                        const constant::RuleMatchHelper& helper) {
  const constant::IP& ip = RuleIP(metadata, helper, isSourceIP_, noResolveIP_);
  if (!ip) return {false, adapter_};
  std::pair<std::string, std::string> found;
  if (auto reader = component::mmdb::ASNInstance()) found = reader->LookupASN(*ip);
  (isSourceIP_ ? metadata.SrcIPASN : metadata.DstIPASN) = found.first + " " + found.second;
  // The comparison is on exact text: payload "64500" equals the number "64500", "AS64500" does
  // not.
  return {found.first == payload_, adapter_};
}

Result<std::shared_ptr<ASN>> NewIPASN(const std::string& payload, const std::string& adapter,
                                      bool isSrc, bool noResolve) {
  if (Error err = component::geodata::InitASN()) {
    log::Errorln("can't initial ASN: %s", err.text());
    return err;
  }
  return std::make_shared<ASN>(payload, adapter, isSrc, noResolve);
}

}  // namespace tarsel::rules::common
