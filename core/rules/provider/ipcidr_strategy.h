#pragma once
// An IP rule set: the prefixes of the content as one merged range set.
#include <memory>

#include "component/cidr/ip_cidr_set.h"
#include "rules/provider/strategy.h"

namespace tarsel::rules::provider {

class IpCidrStrategy final : public TrsRuleStrategy {
 public:
  RuleBehavior Behavior() const override { return RuleBehavior::IPCIDR; }
  int Count() const override { return count_; }
  void FinishInsert() override;
  void Insert(const std::string& entry) override;
  // Resolves the destination first when the helper can.
  bool Match(constant::Metadata& metadata, const constant::RuleMatchHelper& helper) override;
  void Reset() override;
  Error FromTrs(std::istream& body, int64_t count) override;

  // The range set, for the TUN inbound's route address sets.
  const std::shared_ptr<component::cidr::IpCidrSet>& ToIpCidr() const { return set_; }

 private:
  int count_ = 0;
  std::shared_ptr<component::cidr::IpCidrSet> set_;
};

}  // namespace tarsel::rules::provider
