/*
 * Keeps a set of target-less rule lines as built rules and matches when one of them does; it also
 * picks the strategy class for a rule set's behavior.
 */
#include "rules/provider/classical_strategy.h"

#include "log/log.h"
#include "rules/provider/domain_strategy.h"
#include "rules/provider/ipcidr_strategy.h"

namespace tarsel::rules::provider {

void ClassicalStrategy::Insert(const std::string& line) {
  const common::RulePayload parts = common::ParseRulePayload(line, false);
  // Starts as an error, so a strategy without a parser refuses the line below instead of calling
  // an empty function.
  Result<std::shared_ptr<constant::Rule>> rule = Error::New("no rule parser");
  if (parts.type == "RULE-SET" || parts.type == "SUB-RULE" || parts.type == "MATCH") {
    rule = Errorf("unsupported rule type on classical rule-set: %s", parts.type);
  } else if (parser_) {
    rule = parser_(parts.type, parts.payload, "", parts.params, nullptr);
  }
  // A bad line is logged and dropped; the rules before and after it stay in use.
  if (!rule) {
    log::Warnln("parse classical rule [%s] error: %s", line, rule.error().text());
    return;
  }
  rules_.push_back(std::move(*rule));
  ++count_;
}

bool ClassicalStrategy::Match(constant::Metadata& metadata,
                              const constant::RuleMatchHelper& helper) {
  for (const auto& rule : rules_) {
    // Stops at the first match, so later rules neither run nor call the helper.
    if (rule->Match(metadata, helper).first) return true;
  }
  return false;
}

// The parser is kept, so new lines can be inserted afterwards.
void ClassicalStrategy::Reset() {
  rules_.clear();
  count_ = 0;
}

StrategyPtr NewStrategy(RuleBehavior behavior, const common::ParseRuleFunc& parser) {
  switch (behavior) {
    case RuleBehavior::Domain:
      return std::make_shared<DomainStrategy>();
    case RuleBehavior::IPCIDR:
      return std::make_shared<IpCidrStrategy>();
    case RuleBehavior::Classical:
      return std::make_shared<ClassicalStrategy>(parser);
  }
  // Reached only for a value that no case handles.
  return nullptr;
}

}  // namespace tarsel::rules::provider
