#pragma once
// PROCESS-NAME and PROCESS-PATH with their REGEX and WILDCARD forms: the owning process's file
// name or full path equals the pattern (ignoring case), matches the expression, or matches
// the wildcard pattern (both lower-cased).
#include <memory>
#include <string>
#include <utility>

#include "common/errors/result.h"
#include "rules/common/base.h"
#include "rules/common/regexp.h"

namespace tarsel::rules::common {

class Process : public Base {
 public:
  Process(std::string pattern, std::string adapter, constant::RuleType ruleType,
          std::shared_ptr<const Regexp> regexp);

  constant::RuleType RuleType() const override { return ruleType_; }
  // Asks the helper to look the process up first; an unknown process has an empty name.
  std::pair<bool, std::string> Match(constant::Metadata& metadata,
                                     const constant::RuleMatchHelper& helper) override;
  std::string Payload() const override { return pattern_; }

 private:
  std::string pattern_;
  constant::RuleType ruleType_;
  std::shared_ptr<const Regexp> regexp_;  // the REGEX types only
  std::string lowerPattern_;              // the WILDCARD types only
};

// `ruleType` is one of the six process types; the REGEX types fail with the compile error.
Result<std::shared_ptr<Process>> NewProcess(const std::string& payload, const std::string& adapter,
                                            constant::RuleType ruleType);

}  // namespace tarsel::rules::common
