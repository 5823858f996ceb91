#include "rules/common/rule_ip.h"

namespace tarsel::rules::common {

const constant::IP& RuleIP(constant::Metadata& metadata, const constant::RuleMatchHelper& helper,
                           bool source, bool no_resolve) {
  if (source) return metadata.SrcIP;
  if (!no_resolve && helper.ResolveIP) helper.ResolveIP();
  return metadata.DstIP;
}

}  // namespace tarsel::rules::common
