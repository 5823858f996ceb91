#pragma once
// What every basic rule shares: it references no rule set.
#include <string>
#include <vector>

#include "constant/rule.h"

namespace tarsel::rules::common {

class Base : public constant::Rule {
 public:
  std::vector<std::string> ProviderNames() const override { return {}; }
};

}  // namespace tarsel::rules::common
