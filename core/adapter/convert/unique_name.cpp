#include "adapter/convert/unique_name.h"

#include "common/strfmt/sprintf.h"

namespace tarsel::adapter::convert {

std::string uniqueName(NameRegister& names, std::string_view name) {
  auto [it, inserted] = names.counts_.try_emplace(std::string(name), 0);
  if (inserted) return std::string(name);
  ++it->second;
  return Sprintf("%s-%02d", name, it->second);
}

}  // namespace tarsel::adapter::convert
