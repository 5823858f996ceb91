#pragma once
// IN-USER, IN-NAME and REMATCH-NAME: one of the names given ("alice/bob") equals the
// connection's inbound user, inbound name or rematch name, case-sensitively.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/errors/result.h"
#include "rules/common/base.h"

namespace tarsel::rules::common {

class NameList : public Base {
 public:
  NameList(constant::RuleType ruleType, std::vector<std::string> names, std::string adapter,
           std::string payload)
      : Base(std::move(adapter)),
        ruleType_(ruleType),
        names_(std::move(names)),
        payload_(std::move(payload)) {}

  constant::RuleType RuleType() const override { return ruleType_; }
  std::pair<bool, std::string> Match(constant::Metadata& metadata,
                                     const constant::RuleMatchHelper& helper) override;
  std::string Payload() const override { return payload_; }

 private:
  constant::RuleType ruleType_;
  std::vector<std::string> names_;
  std::string payload_;
};

using InUser = NameList;
using InName = NameList;
using RematchName = NameList;

// Names separated by "/", each trimmed of white space; an empty one fails with
// "in user couldn't be empty", "in name couldn't be empty" or "rematch name couldn't be empty".
Result<std::shared_ptr<NameList>> NewInUser(const std::string& payload, const std::string& adapter);
Result<std::shared_ptr<NameList>> NewInName(const std::string& payload, const std::string& adapter);
Result<std::shared_ptr<NameList>> NewRematchName(const std::string& payload,
                                                 const std::string& adapter);

// The "/"-separated items of a payload, trimmed; fails with `emptyError` on an empty one.
Result<std::vector<std::string>> SplitNames(const std::string& payload, const char* emptyError);

}  // namespace tarsel::rules::common
