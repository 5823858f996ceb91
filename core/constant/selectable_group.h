#pragma once
// SelectableGroup: a proxy group whose choice can be set from outside (the API, the stored
// selections of the cache file). Selector, fallback and URL-test groups offer it; the code that
// sets a choice asks the adapter for this interface instead of knowing each group kind.
#include <string>

#include "common/errors/errors.h"

namespace tarsel::constant {

class SelectableGroup {
 public:
  virtual ~SelectableGroup() = default;
  // Selects the member `name` ("proxy not exist" when the group has none of that name).
  virtual Error Set(const std::string& name) = 0;
  // Forces `name` into the group without checking its members; "" clears the choice.
  virtual void ForceSet(const std::string& name) = 0;
};

}  // namespace tarsel::constant
