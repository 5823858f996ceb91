#pragma once
// DSCP: the connection's DSCP value lies in one of the ranges; "*" matches every value.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/errors/result.h"
#include "common/utils/ranges.h"
#include "rules/common/base.h"

namespace tarsel::rules::common {

class DSCP : public Base {
 public:
  DSCP(tarsel::common::utils::IntRanges<uint8_t> ranges, std::string payload, std::string adapter)
      : Base(std::move(adapter)), ranges_(std::move(ranges)), payload_(std::move(payload)) {}

  constant::RuleType RuleType() const override { return constant::RuleType::DSCP; }
  std::pair<bool, std::string> Match(constant::Metadata& metadata,
                                     const constant::RuleMatchHelper& helper) override;
  std::string Payload() const override { return payload_; }

 private:
  tarsel::common::utils::IntRanges<uint8_t> ranges_;
  std::string payload_;
};

// Values 0 to 63: "parse DSCP rule fail: %w" for a text that does not parse (a value above
// 255 included), "DSCP couldn't be negative or exceed 63" for a range ending above 63.
Result<std::shared_ptr<DSCP>> NewDSCP(const std::string& payload, const std::string& adapter);

}  // namespace tarsel::rules::common
