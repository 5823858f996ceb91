#pragma once
// A domain rule set: the patterns of the content as one succinct domain set.
#include <memory>

#include "component/trie/domain_set.h"
#include "rules/provider/strategy.h"

namespace tarsel::rules::provider {

class DomainStrategy final : public TrsRuleStrategy {
 public:
  RuleBehavior Behavior() const override { return RuleBehavior::Domain; }
  int Count() const override { return count_; }
  void FinishInsert() override;
  void Insert(const std::string& entry) override;
  // The sniffed host when there is one, else the host.
  bool Match(constant::Metadata& metadata, const constant::RuleMatchHelper& helper) override;
  void Reset() override;
  Error FromTrs(std::istream& body, int64_t count) override;

  const std::shared_ptr<component::trie::DomainSet>& Set() const { return set_; }

 private:
  int count_ = 0;
  std::unique_ptr<component::trie::DomainSetBuilder> builder_;
  std::shared_ptr<component::trie::DomainSet> set_;
};

}  // namespace tarsel::rules::provider
