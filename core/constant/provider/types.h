#pragma once
// Provider kinds, where their content comes from, and rule-set behaviours and formats.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/errors/result.h"

namespace tarsel::constant::provider {

enum class VehicleType : int { File, HTTP, Compatible, Inline };
enum class ProviderType : int { Proxy, Rule };
enum class RuleBehavior : int { Domain, IPCIDR, Classical };
enum class RuleFormat : int { YamlRule, TextRule, TRSRule };

// Each gives "Unknown" outside its table.
std::string String(VehicleType v);
std::string String(ProviderType v);
std::string String(RuleBehavior v);
std::string String(RuleFormat v);

// The byte binary rule-set files store for the behaviour: 0, 1, 2, or 255 outside the table.
uint8_t Byte(RuleBehavior b);

// Exactly "domain", "ipcidr" or "classical".
Result<RuleBehavior> ParseBehavior(std::string_view s);
// "" and "yaml", "text", "trs".
Result<RuleFormat> ParseRuleFormat(std::string_view s);

}  // namespace tarsel::constant::provider
