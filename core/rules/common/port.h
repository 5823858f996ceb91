#pragma once
// SRC-PORT, DST-PORT and IN-PORT: the port lies in one of the ranges ("80/443/8000-8100").
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/errors/result.h"
#include "common/utils/ranges.h"
#include "rules/common/base.h"

namespace tarsel::rules::common {

class Port : public Base {
 public:
  Port(std::string adapter, std::string port, constant::RuleType ruleType,
       tarsel::common::utils::IntRanges<uint16_t> portRanges)
      : Base(std::move(adapter)),
        port_(std::move(port)),
        ruleType_(ruleType),
        portRanges_(std::move(portRanges)) {}

  constant::RuleType RuleType() const override { return ruleType_; }
  std::pair<bool, std::string> Match(constant::Metadata& metadata,
                                     const constant::RuleMatchHelper& helper) override;
  std::string Payload() const override { return port_; }

  const tarsel::common::utils::IntRanges<uint16_t>& Ranges() const { return portRanges_; }

 private:
  std::string port_;
  constant::RuleType ruleType_;
  tarsel::common::utils::IntRanges<uint16_t> portRanges_;
};

// `ruleType` is SrcPort, DstPort or InPort. A range error fails as "%w, %w" of ErrPayload and
// that error; a payload without any range ("*") fails with ErrPayload.
Result<std::shared_ptr<Port>> NewPort(const std::string& payload, const std::string& adapter,
                                      constant::RuleType ruleType);

}  // namespace tarsel::rules::common
