#pragma once
// AND, OR and NOT over a parenthesised list of nested rule lines, and SUB-RULE, which tests
// one nested condition and then walks a named sub-rule list for the target.
//
//   AND,((DOMAIN,a.example),(NETWORK,UDP)),REJECT
//   NOT,((DOMAIN,a.example)),DIRECT
//   SUB-RULE,(NETWORK,tcp),list1
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/errors/result.h"
#include "constant/rule.h"
#include "rules/common/payload.h"

namespace tarsel::rules::logic {

using common::ParseRuleFunc;
using common::RuleList;
using common::SubRuleLists;

class Logic : public constant::Rule {
 public:
  constant::RuleType RuleType() const override { return ruleType_; }
  std::pair<bool, std::string> Match(constant::Metadata& metadata,
                                     const constant::RuleMatchHelper& helper) override;
  // For SUB-RULE the name of the sub-rule list.
  std::string Adapter() const override { return adapter_; }
  // AND, OR and NOT show their nested rules normalised, "((Domain,a.example) && (Network,udp))";
  // SUB-RULE shows its payload as given.
  std::string Payload() const override;
  std::vector<std::string> ProviderNames() const override;

  // SUB-RULE only: whether its condition holds, without walking its list.
  bool MatchCondition(constant::Metadata& metadata, const constant::RuleMatchHelper& helper);

 private:
  friend Result<std::shared_ptr<Logic>> NewAND(const std::string&, const std::string&,
                                               const ParseRuleFunc&);
  friend Result<std::shared_ptr<Logic>> NewOR(const std::string&, const std::string&,
                                              const ParseRuleFunc&);
  friend Result<std::shared_ptr<Logic>> NewNOT(const std::string&, const std::string&,
                                               const ParseRuleFunc&);
  friend Result<std::shared_ptr<Logic>> NewSubRule(const std::string&, const std::string&,
                                                   const std::shared_ptr<const SubRuleLists>&,
                                                   const ParseRuleFunc&);

  Logic(std::string payload, std::string adapter, constant::RuleType ruleType)
      : payload_(std::move(payload)), adapter_(std::move(adapter)), ruleType_(ruleType) {}

  Error parsePayload(const std::string& payload, const ParseRuleFunc& parse);
  Result<std::shared_ptr<constant::Rule>> payloadToRule(const std::string& subPayload,
                                                        const ParseRuleFunc& parse) const;

  mutable std::string payload_;
  std::string adapter_;
  constant::RuleType ruleType_;
  RuleList rules_;
  // Owned by the configuration. Held weakly: the lists themselves hold SUB-RULE rules that
  // point back at them, and a strong reference would keep both alive forever.
  std::weak_ptr<const SubRuleLists> subRules_;
  mutable std::once_flag payloadOnce_;
};

// Any number of nested rules, none included.
Result<std::shared_ptr<Logic>> NewAND(const std::string& payload, const std::string& adapter,
                                      const ParseRuleFunc& parse);
Result<std::shared_ptr<Logic>> NewOR(const std::string& payload, const std::string& adapter,
                                     const ParseRuleFunc& parse);
// Exactly one nested rule, else "not rule must contain one rule".
Result<std::shared_ptr<Logic>> NewNOT(const std::string& payload, const std::string& adapter,
                                      const ParseRuleFunc& parse);
// `adapter` names the sub-rule list; the payload is one condition, "(NETWORK,tcp)".
Result<std::shared_ptr<Logic>> NewSubRule(const std::string& payload, const std::string& adapter,
                                          const std::shared_ptr<const SubRuleLists>& subRules,
                                          const ParseRuleFunc& parse);

// Walks the list `name` for the first rule that matches and does not point at a pass-rule
// target. A nested SUB-RULE whose condition holds decides the walk: its own list's result,
// no match included, is the result. A list already being walked counts as no match.
std::pair<bool, std::string> matchSubRules(constant::Metadata& metadata, const std::string& name,
                                           const SubRuleLists& subRules,
                                           const constant::RuleMatchHelper& helper);

}  // namespace tarsel::rules::logic
