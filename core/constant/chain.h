#pragma once
// Chain: the adapter names a connection passed, innermost proxy first, the group the rule
// named last.
#include <string>
#include <vector>

namespace tarsel::constant {

class Chain : public std::vector<std::string> {
 public:
  using std::vector<std::string>::vector;
  // "" for none, the name for one, otherwise "last[first]".
  std::string String() const;
};

}  // namespace tarsel::constant
