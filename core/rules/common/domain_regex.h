/*
 * Declares a rule that pairs a compiled pattern with an adapter, and the builder that compiles it.
 * A bad pattern is reported when the rule is built, so matching has no error to return.
 */
#pragma once
// DOMAIN-REGEX: a case-insensitive regular expression found anywhere in the host.
#include <memory>
#include <string>
#include <utility>

#include "common/errors/result.h"
#include "rules/common/base.h"
#include "rules/common/regexp.h"

namespace tarsel::rules::common {

class DomainRegex : public Base {
 public:
  DomainRegex(std::shared_ptr<const Regexp> regexp, std::string adapter)
      : Base(std::move(adapter)), regexp_(std::move(regexp)) {}

  constant::RuleType RuleType() const override { return constant::RuleType::DomainRegex; }
  std::pair<bool, std::string> Match(constant::Metadata& metadata,
                                     const constant::RuleMatchHelper& helper) override;
  std::string Payload() const override { return regexp_->String(); }

 private:
  // Match and Payload dereference this without a check, so the constructor must be given a
  // non-null pointer.
  std::shared_ptr<const Regexp> regexp_;
};

// Fails with the regular expression's compile error.
Result<std::shared_ptr<DomainRegex>> NewDomainRegex(const std::string& payload,
                                                    const std::string& adapter);

}  // namespace tarsel::rules::common
