#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nerovik::records {

// Declares an enumeration together with the names of its values, so that each value knows its
// index, its name and its text form ("TunStack.gvisor") without a hand-kept table.
//   NV_ENUM(TunStack, "TunStack", gvisor, system, mixed)
#define NV_ENUM(Type, TypeName, ...)                                        \
  enum class Type { __VA_ARGS__ };                                          \
  inline const ::nerovik::records::EnumInfo& EnumInfoOf(Type) {             \
    static const ::nerovik::records::EnumInfo info(TypeName, #__VA_ARGS__); \
    return info;                                                            \
  }

// The type name and the value names of one enumeration, in declaration order.
class EnumInfo {
 public:
  EnumInfo(std::string_view typeName, std::string_view valueList);
  const std::string& typeName() const { return typeName_; }
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::string typeName_;
  std::vector<std::string> names_;
};

template <class E>
int EnumIndex(E value) {
  return static_cast<int>(value);
}

template <class E>
const std::string& EnumName(E value) {
  return EnumInfoOf(value).names().at(static_cast<size_t>(value));
}

// "TunStack.gvisor": the enumeration's name, a full stop and the value's name.
template <class E>
std::string EnumTextForm(E value) {
  return EnumInfoOf(value).typeName() + "." + EnumName(value);
}

// The text a record writes for a value in JSON; the value's name unless the enumeration has its
// own table (see EnumJsonText overloads next to such enumerations).
template <class E>
std::string EnumJsonText(E value) {
  return EnumName(value);
}

// The value whose JSON text is exactly `text`; none when no value has it.
template <class E>
std::optional<E> EnumFromJsonText(std::string_view text) {
  const auto& names = EnumInfoOf(E{}).names();
  for (size_t i = 0; i < names.size(); ++i) {
    E value = static_cast<E>(i);
    if (EnumJsonText(value) == text) return value;
  }
  return std::nullopt;
}

}  // namespace nerovik::records
