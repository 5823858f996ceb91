#pragma once
// IN-TYPE: the connection came in through one of the inbound types ("socks/http"; "SOCKS"
// stands for SOCKS4 and SOCKS5).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/errors/result.h"
#include "constant/inbound_type.h"
#include "rules/common/base.h"

namespace tarsel::rules::common {

class InType : public Base {
 public:
  InType(std::vector<constant::Type> types, std::string adapter, std::string payload)
      : Base(std::move(adapter)), types_(std::move(types)), payload_(std::move(payload)) {}

  constant::RuleType RuleType() const override { return constant::RuleType::InType; }
  std::pair<bool, std::string> Match(constant::Metadata& metadata,
                                     const constant::RuleMatchHelper& helper) override;
  // The whole payload upper-cased.
  std::string Payload() const override { return payload_; }

 private:
  std::vector<constant::Type> types_;
  std::string payload_;
};

// "in type couldn't be empty" for an empty name, "unknown type: %s" for an unknown one.
Result<std::shared_ptr<InType>> NewInType(const std::string& payload, const std::string& adapter);

}  // namespace tarsel::rules::common
