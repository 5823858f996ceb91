#include "constant/provider/types.h"

#include "common/strfmt/sprintf.h"

namespace tarsel::constant::provider {
namespace {
template <size_t N>
std::string Lookup(const char* const (&table)[N], int v) {
  if (v < 0 || static_cast<size_t>(v) >= N) return "Unknown";
  return table[v];
}
}  // namespace

std::string String(VehicleType v) {
  static const char* const kNames[] = {"File", "HTTP", "Compatible", "Inline"};
  return Lookup(kNames, static_cast<int>(v));
}
std::string String(ProviderType v) {
  static const char* const kNames[] = {"Proxy", "Rule"};
  return Lookup(kNames, static_cast<int>(v));
}
std::string String(RuleBehavior v) {
  static const char* const kNames[] = {"Domain", "IPCIDR", "Classical"};
  return Lookup(kNames, static_cast<int>(v));
}
std::string String(RuleFormat v) {
  static const char* const kNames[] = {"YamlRule", "TextRule", "TRSRule"};
  return Lookup(kNames, static_cast<int>(v));
}

uint8_t Byte(RuleBehavior b) {
  auto v = static_cast<int>(b);
  return v >= 0 && v <= 2 ? static_cast<uint8_t>(v) : 255;
}

Result<RuleBehavior> ParseBehavior(std::string_view s) {
  if (s == "domain") return RuleBehavior::Domain;
  if (s == "ipcidr") return RuleBehavior::IPCIDR;
  if (s == "classical") return RuleBehavior::Classical;
  return Error::New(Sprintf("unsupported behavior type: %s", s));
}

Result<RuleFormat> ParseRuleFormat(std::string_view s) {
  if (s.empty() || s == "yaml") return RuleFormat::YamlRule;
  if (s == "text") return RuleFormat::TextRule;
  if (s == "trs") return RuleFormat::TRSRule;
  return Error::New(Sprintf("unsupported format type: %s", s));
}

}  // namespace tarsel::constant::provider
