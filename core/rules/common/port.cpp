#include "rules/common/port.h"

#include "rules/common/payload.h"

namespace tarsel::rules::common {

std::pair<bool, std::string> Port::Match(constant::Metadata& metadata,
                                         const constant::RuleMatchHelper&) {
  uint16_t port = metadata.DstPort;
  if (ruleType_ == constant::RuleType::SrcPort) port = metadata.SrcPort;
  if (ruleType_ == constant::RuleType::InPort) port = metadata.InPort;
  // The constructor refuses an empty list, which Check would read as "any port".
  return {portRanges_.Check(port), Adapter()};
}

Result<std::shared_ptr<Port>> NewPort(const std::string& payload, const std::string& adapter,
                                      constant::RuleType ruleType) {
  auto ranges = tarsel::common::utils::NewUnsignedRanges<uint16_t>(payload);
  if (!ranges) return Errorf("%w, %w", ErrPayload, ranges.error());
  if (ranges->empty()) return ErrPayload;
  return std::make_shared<Port>(adapter, payload, ruleType, std::move(*ranges));
}

}  // namespace tarsel::rules::common
