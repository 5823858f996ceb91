#pragma once
// The address a source or destination IP rule (IP-CIDR, IP-SUFFIX, GEOIP, IP-ASN) tests.
#include "constant/metadata.h"
#include "constant/rule.h"

namespace tarsel::rules::common {

// The source address for a source rule; otherwise the destination, which the helper resolves
// first unless the rule is "no-resolve". Empty when the metadata has none.
const constant::IP& RuleIP(constant::Metadata& metadata, const constant::RuleMatchHelper& helper,
                           bool source, bool no_resolve);

}  // namespace tarsel::rules::common
