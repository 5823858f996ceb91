#include "app/records/enum.h"

namespace nerovik::records {

EnumInfo::EnumInfo(std::string_view typeName, std::string_view valueList) : typeName_(typeName) {
  std::string current;
  for (char c : valueList) {
    if (c == ',') {
      names_.push_back(current);
      current.clear();
    } else if (c != ' ' && c != '\n' && c != '\t') {
      current.push_back(c);
    }
  }
  if (!current.empty()) names_.push_back(current);
  // A value named like a C++ keyword is declared with a trailing "_" (register_).
  for (auto& name : names_) {
    if (name.size() > 1 && name.back() == '_') name.pop_back();
  }
}

}  // namespace nerovik::records
