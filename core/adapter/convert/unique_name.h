#pragma once
// Names of one conversion: a name used again gets "-01", "-02", ... appended.
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarsel::adapter::convert {

// How often each name has been reused so far in one conversion.
class NameRegister {
 public:
  NameRegister() { counts_.reserve(200); }
  friend std::string uniqueName(NameRegister& names, std::string_view name);

 private:
  std::unordered_map<std::string, int> counts_;
};

// The first use returns the name; later ones "%s-%02d" with the reuse count. Generated names
// are not recorded themselves.
std::string uniqueName(NameRegister& names, std::string_view name);

}  // namespace tarsel::adapter::convert
