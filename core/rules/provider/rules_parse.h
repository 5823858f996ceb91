#pragma once
// Filling a strategy from rule-set content: plain text and YAML read line by line, TRS handed
// to its binary reader; and from a list of texts (inline providers, the "payload" option).
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "rules/provider/strategy.h"

namespace tarsel::rules::provider {

using constant::provider::RuleFormat;

// Resets the strategy and fills it from the content. Bad entries are skipped with a warning;
// the errors are those of TRS, "invalid format" and, for YAML content without a "payload" or
// "rules" header, "file must have a `payload` field".
Result<StrategyPtr> RulesParse(std::string_view content, StrategyPtr strategy, RuleFormat format);

// Resets the strategy and inserts every item that is not empty, as it is.
StrategyPtr RulesParseInline(const std::vector<std::string>& payload, StrategyPtr strategy);

}  // namespace tarsel::rules::provider
