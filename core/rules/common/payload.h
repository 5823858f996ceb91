#pragma once
// Splitting a rule line ("TYPE,payload,target,param...") into its parts, and the types shared
// by everything that builds rules from lines.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/errors/result.h"
#include "constant/rule.h"

namespace tarsel::rules::common {

// The single error value of a malformed payload; port errors wrap it.
extern const Error ErrPayload;

using RuleList = std::vector<std::shared_ptr<constant::Rule>>;
// Named sub-rule lists of a configuration, in rule order.
using SubRuleLists = std::unordered_map<std::string, RuleList>;

// The rule parser as a value, for rules that build nested rules from lines. The sub-rule
// lists may be null; only SUB-RULE reads them.
using ParseRuleFunc = std::function<Result<std::shared_ptr<constant::Rule>>(
    const std::string& type, const std::string& payload, const std::string& target,
    const std::vector<std::string>& params, const std::shared_ptr<const SubRuleLists>& subRules)>;

struct RulePayload {
  std::string type;  // upper case
  std::string payload;
  std::string target;
  std::vector<std::string> params;
};

// Splits a line at every comma; fields are trimmed of spaces (only the space character).
// AND, OR, NOT, SUB-RULE and the REGEX types keep the commas of their payload. With
// needTarget the target is read from the line (the last field for those types, the third
// for the others); MATCH always takes its target from the second field. Never fails.
RulePayload ParseRulePayload(std::string_view line, bool needTarget);

struct RuleParams {
  bool isSrc = false;
  bool noResolve = false;
};

// "src" sets both flags, "no-resolve" sets noResolve; compared as whole, case-sensitive fields.
RuleParams ParseParams(const std::vector<std::string>& params);

}  // namespace tarsel::rules::common
