#include "rules/common/process.h"

#include "rules/common/text.h"
#include "rules/common/wildcard.h"

namespace tarsel::rules::common {
namespace {

using constant::RuleType;

bool IsWildcard(RuleType t) {
  return t == RuleType::ProcessNameWildcard || t == RuleType::ProcessPathWildcard;
}
bool IsRegex(RuleType t) {
  return t == RuleType::ProcessNameRegex || t == RuleType::ProcessPathRegex;
}
bool IsPath(RuleType t) {
  return t == RuleType::ProcessPath || t == RuleType::ProcessPathRegex ||
         t == RuleType::ProcessPathWildcard;
}

}  // namespace

Process::Process(std::string pattern, std::string adapter, constant::RuleType ruleType,
                 std::shared_ptr<const Regexp> regexp)
    : Base(std::move(adapter)),
      pattern_(std::move(pattern)),
      ruleType_(ruleType),
      regexp_(std::move(regexp)) {
  if (IsWildcard(ruleType_)) lowerPattern_ = ToLower(pattern_);
}

std::pair<bool, std::string> Process::Match(constant::Metadata& metadata,
                                            const constant::RuleMatchHelper& helper) {
  if (helper.FindProcess) helper.FindProcess();
  const std::string& target = IsPath(ruleType_) ? metadata.ProcessPath : metadata.Process;
  bool matched = false;
  if (IsRegex(ruleType_)) {
    matched = regexp_ && regexp_->MatchString(target);
  } else if (IsWildcard(ruleType_)) {
    matched = wildcard::Match(lowerPattern_, ToLower(target));
  } else {
    matched = EqualFold(target, pattern_);
  }
  return {matched, Adapter()};
}

Result<std::shared_ptr<Process>> NewProcess(const std::string& payload, const std::string& adapter,
                                            constant::RuleType ruleType) {
  std::shared_ptr<const Regexp> regexp;
  if (IsRegex(ruleType)) {
    auto compiled = Regexp::Compile(payload);
    if (!compiled) return compiled.error();
    regexp = std::move(*compiled);
  }
  return std::make_shared<Process>(payload, adapter, ruleType, std::move(regexp));
}

}  // namespace tarsel::rules::common
