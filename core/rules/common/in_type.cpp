/*
 * Turns a list of inbound type names into constants when the rule is made, so that matching is a
 * plain search for the connection's type.
 */
#include "rules/common/in_type.h"

#include <algorithm>

#include "rules/common/name_list.h"
#include "rules/common/text.h"

namespace tarsel::rules::common {

std::pair<bool, std::string> InType::Match(constant::Metadata& metadata,
                                           const constant::RuleMatchHelper&) {
  return {std::find(types_.begin(), types_.end(), metadata.Type) != types_.end(), Adapter()};
}

Result<std::shared_ptr<InType>> NewInType(const std::string& payload, const std::string& adapter) {
  auto names = SplitNames(payload, "in type couldn't be empty");
  if (!names) return names.error();
  std::vector<constant::Type> types;
  for (const auto& name : *names) {
    const std::string upper = ToUpper(name);
    // One name adds two types, so it is handled before ParseType, which returns a single one.
    if (upper == "SOCKS") {
      types.push_back(constant::SOCKS4);
      types.push_back(constant::SOCKS5);
      continue;
    }
    auto type = constant::ParseType(upper);
    // One unknown name rejects the whole rule.
    if (!type) return type.error();
    types.push_back(*type);
  }
  return std::make_shared<InType>(std::move(types), adapter, ToUpper(payload));
}

}  // namespace tarsel::rules::common
