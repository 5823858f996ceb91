#pragma once
// `Int32Enum<T>`: an enumeration held in one atomic 32-bit integer (the tunnel's status and
// find-process mode). T is an enum or a class with `value()` and an explicit int constructor.
#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace tarsel::common::atomic {

template <class T>
class Int32Enum {
 public:
  Int32Enum() = default;
  explicit Int32Enum(T v) : value_(ToInt(v)) {}
  Int32Enum(const Int32Enum&) = delete;
  Int32Enum& operator=(const Int32Enum&) = delete;

  T Load() const { return FromInt(value_.load()); }
  void Store(T v) { value_.store(ToInt(v)); }

 private:
  static int32_t ToInt(T v) {
    if constexpr (std::is_enum_v<T>) {
      return static_cast<int32_t>(v);
    } else {
      return static_cast<int32_t>(v.value());
    }
  }
  static T FromInt(int32_t v) { return T(v); }

  std::atomic<int32_t> value_{0};
};

// A new holder starting at v, handed around by reference.
template <class T>
std::shared_ptr<Int32Enum<T>> NewInt32Enum(T v) {
  return std::make_shared<Int32Enum<T>>(v);
}

}  // namespace tarsel::common::atomic
