#pragma once
// YAML forms of the atomic holders: each is written and read as the plain value it holds.
// Decoding reads into a fresh value first, so a failed decode leaves the holder unchanged.
#include <yaml-cpp/yaml.h>

#include "common/atomic/typed_value.h"
#include "common/atomic/value.h"

namespace YAML {

template <>
struct convert<tarsel::common::atomic::Bool> {
  static Node encode(const tarsel::common::atomic::Bool& v) { return Node(v.Load()); }
  static bool decode(const Node& node, tarsel::common::atomic::Bool& v) {
    bool value = false;
    if (!convert<bool>::decode(node, value)) return false;
    v.Store(value);
    return true;
  }
};

template <class Int>
struct convert<tarsel::common::atomic::BasicInt<Int>> {
  static Node encode(const tarsel::common::atomic::BasicInt<Int>& v) { return Node(v.Load()); }
  static bool decode(const Node& node, tarsel::common::atomic::BasicInt<Int>& v) {
    Int value{};
    if (!convert<Int>::decode(node, value)) return false;
    v.Store(value);
    return true;
  }
};

template <class T>
struct convert<tarsel::common::atomic::TypedValue<T>> {
  static Node encode(const tarsel::common::atomic::TypedValue<T>& v) { return Node(v.Load()); }
  static bool decode(const Node& node, tarsel::common::atomic::TypedValue<T>& v) {
    T value{};
    if (!convert<T>::decode(node, value)) return false;
    v.Store(std::move(value));
    return true;
  }
};

}  // namespace YAML
