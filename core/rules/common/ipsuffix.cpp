#include "rules/common/ipsuffix.h"

#include "rules/common/rule_ip.h"

namespace tarsel::rules::common {

constant::RuleType IPSuffix::RuleType() const {
  return isSourceIP_ ? constant::RuleType::SrcIPSuffix : constant::RuleType::IPSuffix;
}

std::pair<bool, std::string> IPSuffix::Match(constant::Metadata& metadata,
                                             const constant::RuleMatchHelper& helper) {
  const constant::IP& ip = RuleIP(metadata, helper, isSourceIP_, noResolveIP_);
  if (!ip) return {false, Adapter()};
  const IPBytes address = BytesOf(*ip);
  const size_t length = address.size;
  if (length != ipBytes_.size) return {false, Adapter()};

  const size_t whole = static_cast<size_t>(bits_) / 8;
  for (size_t k = whole; k >= 1; --k) {
    if (ipBytes_.bytes[length - k] != address.bytes[length - k]) return {false, Adapter()};
  }
  const int rest = bits_ % 8;
  if (rest != 0) {
    const size_t i = length - whole - 1;
    const auto low = [rest](uint8_t b) { return static_cast<uint8_t>(b << (8 - rest)); };
    if (low(ipBytes_.bytes[i]) != low(address.bytes[i])) return {false, Adapter()};
  }
  return {true, Adapter()};
}

Result<std::shared_ptr<IPSuffix>> NewIPSuffix(const std::string& payload,
                                              const std::string& adapter, bool isSrc,
                                              bool noResolve) {
  auto prefix = ParseIPPrefix(payload);
  if (!prefix) return prefix.error();
  return std::make_shared<IPSuffix>(BytesOf(prefix->addr), prefix->bits, payload, adapter, isSrc,
                                    noResolve);
}

}  // namespace tarsel::rules::common
