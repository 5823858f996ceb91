#pragma once
// What every basic rule shares: the adapter it names, and no rule set.
#include <string>
#include <utility>
#include <vector>

#include "constant/rule.h"

namespace tarsel::rules::common {

class Base : public constant::Rule {
 public:
  explicit Base(std::string adapter) : adapter_(std::move(adapter)) {}

  std::string Adapter() const override { return adapter_; }
  std::vector<std::string> ProviderNames() const override { return {}; }

 private:
  std::string adapter_;
};

}  // namespace tarsel::rules::common
