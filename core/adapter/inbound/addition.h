#pragma once
// Additions: what a listener adds to the Metadata of each connection it accepts (its name, the
// user, a forced proxy or sub-rule list, addresses). Builders apply their own first, then the
// caller's, so a caller's addition wins.
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/net/conn/addr.h"
#include "constant/metadata.h"

namespace tarsel::adapter::inbound {

using Addition = std::function<void(constant::Metadata&)>;

void ApplyAdditions(constant::Metadata& metadata, const std::vector<Addition>& additions);

Addition WithInName(std::string name);
Addition WithInUser(std::string user);
Addition WithSpecialRules(std::string special_rules);
Addition WithSpecialProxy(std::string special_proxy);
// SrcIP and SrcPort from the address; an unreadable address changes nothing.
Addition WithSrcAddr(common::net::conn::Addr addr);
// The destination from the address; a failure is ignored.
Addition WithDstAddr(common::net::conn::Addr addr);
// InIP and InPort from the address; an unreadable address changes nothing.
Addition WithInAddr(common::net::conn::Addr addr);
Addition Placeholder();

}  // namespace tarsel::adapter::inbound
