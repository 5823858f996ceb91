#pragma once
// The rule parser: one rule line's parts (see ParseRulePayload) to one rule.
#include <memory>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "constant/rule.h"
#include "rules/common/payload.h"

namespace tarsel::rules {

// Builds the rule of `type` (upper case, as ParseRulePayload gives it). Checks only what the
// line shows: "missing subsequent parameters: %s" for an empty payload (MATCH aside),
// "unsupported rule type: %s" for a type it does not know, "uid rule not support this
// platform" for UID; a constructor's error passes through unchanged. The sub-rule lists go
// to SUB-RULE only and may be null.
Result<std::shared_ptr<constant::Rule>> ParseRule(
    const std::string& type, const std::string& payload, const std::string& target,
    const std::vector<std::string>& params,
    const std::shared_ptr<const common::SubRuleLists>& subRules);

}  // namespace tarsel::rules
