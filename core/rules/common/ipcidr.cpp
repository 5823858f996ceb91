/*
 * Matches the source or destination address against one CIDR prefix. NewIPCIDR parses the prefix,
 * builds the rule and then applies the options, which set the flags that RuleType and Match read.
 */
#include "rules/common/ipcidr.h"

#include "rules/common/rule_ip.h"

namespace tarsel::rules::common {

constant::RuleType IPCIDR::RuleType() const {
  return isSourceIP_ ? constant::RuleType::SrcIPCIDR : constant::RuleType::IPCIDR;
}

std::pair<bool, std::string> IPCIDR::Match(constant::Metadata& metadata,
                                           const constant::RuleMatchHelper& helper) {
  const constant::IP& ip = RuleIP(metadata, helper, isSourceIP_, noResolveIP_);
  // The address is tested first, since it may be absent; that counts as no match.
  return {ip && ipnet_.Contains(*ip), Adapter()};
}

IPCIDROption WithIPCIDRSourceIP(bool isSourceIP) {
  return [isSourceIP](IPCIDR& rule) { rule.isSourceIP_ = isSourceIP; };
}

IPCIDROption WithIPCIDRNoResolve(bool noResolve) {
  return [noResolve](IPCIDR& rule) { rule.noResolveIP_ = noResolve; };
}

Result<std::shared_ptr<IPCIDR>> NewIPCIDR(const std::string& payload, const std::string& adapter,
                                          const std::vector<IPCIDROption>& options) {
  auto prefix = ParseIPPrefix(payload);
  // A bad prefix returns its parse error before a rule is built.
  if (!prefix) return prefix.error();
  auto rule = std::make_shared<IPCIDR>(*prefix, adapter);
  // Options run in the order given, so the last one to set a flag wins.
  for (const auto& option : options)
    option(*rule);
  return rule;
}

}  // namespace tarsel::rules::common
