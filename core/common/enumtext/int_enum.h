#pragma once
// A value of a small closed set kept as its number, as the engine's setting enumerations are
// (log levels, DNS modes, inbound types ...): the set's members are constants of the derived
// class, and a number outside them is still a value (its text then says so).
#include <compare>
#include <cstdint>

namespace tarsel::common::enumtext {

// `Derived` is the set's own class, so that values of two sets never compare.
template <class Derived>
class IntEnum {
 public:
  constexpr IntEnum() = default;
  constexpr explicit IntEnum(int32_t value) : value_(value) {}
  constexpr int32_t value() const { return value_; }

  friend constexpr auto operator<=>(const IntEnum&, const IntEnum&) = default;

  // A value goes to JSON as its text, Derived::String() (nlohmann's serializer finds this by
  // argument lookup).
  template <class Json>
  friend void to_json(Json& j, const Derived& value) {
    j = value.String();
  }

 protected:
  int32_t value_ = 0;
};

}  // namespace tarsel::common::enumtext
