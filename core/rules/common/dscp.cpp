/*
 * Parses the payload into ranges once, when the rule is built, and tests each connection's DSCP
 * value against them.
 */
#include "rules/common/dscp.h"

namespace tarsel::rules::common {

std::pair<bool, std::string> DSCP::Match(constant::Metadata& metadata,
                                         const constant::RuleMatchHelper&) {
  return {ranges_.Check(metadata.DSCP), Adapter()};
}

Result<std::shared_ptr<DSCP>> NewDSCP(const std::string& payload, const std::string& adapter) {
  auto ranges = tarsel::common::utils::NewUnsignedRanges<uint8_t>(payload);
  if (!ranges) return Errorf("parse DSCP rule fail: %w", ranges.error());
  // The 8-bit type lets values up to 255 parse, so "10-64" gets this far and is refused for its
  // end.
  for (const auto& range : ranges->ranges()) {
    if (range.End() > 63) return Error::New("DSCP couldn't be negative or exceed 63");
  }
  return std::make_shared<DSCP>(std::move(*ranges), payload, adapter);
}

}  // namespace tarsel::rules::common
