#pragma once
// TRS rule sets: a zstd stream holding "TRS\x01", the behaviour byte, the rule count and a
// skipped extra block (both signed 64-bit big-endian), then the ready-built domain set or IP
// range set. The body is read straight from the decompressing stream into its final form.
#include <string_view>

#include "common/errors/result.h"
#include "rules/provider/strategy.h"

namespace tarsel::rules::provider {

// Fills a domain or IP strategy; a classical one fails with "invalid format".
Result<StrategyPtr> RulesTrsParse(std::string_view content, StrategyPtr strategy);

}  // namespace tarsel::rules::provider
