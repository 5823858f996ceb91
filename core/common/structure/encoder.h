#pragma once
// The structure encoder: writes a record back into the value tree by the keys of its field
// table under one tag name, the reverse of the decoder. Records become maps in field order,
// lists and maps stay lists and maps, absent optionals become null, and types with a text form
// (`MarshalText` or `String`) are written as that text. "omitempty" leaves out a field that
// holds its type's empty value: false, zero, an empty text, list or map, an absent optional.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/structure/fields.h"
#include "common/structure/value.h"

namespace tarsel::common::structure {

template <class T>
concept TextMarshaler = requires(const T& t) {
  { t.MarshalText() } -> std::convertible_to<std::string>;
};

template <class T>
concept Stringer = requires(const T& t) {
  { t.String() } -> std::convertible_to<std::string_view>;
};

// Whether the encoder can write a T; fields of other types are left without an encoder.
template <class T>
constexpr bool Encodable() {
  if constexpr (IsOptional<T>::value) {
    return Encodable<typename T::value_type>();
  } else if constexpr (IsUniquePtr<T>::value) {
    return Encodable<typename T::element_type>();
  } else if constexpr (Record<T> || TextMarshaler<T> || Stringer<T> || std::is_arithmetic_v<T> ||
                       std::is_same_v<T, std::string> || std::is_same_v<T, Value>) {
    return true;
  } else if constexpr (IsVector<T>::value) {
    return Encodable<typename T::value_type>();
  } else if constexpr (MapLike<T>) {
    return Encodable<typename T::key_type>() && Encodable<typename T::mapped_type>();
  } else {
    return false;
  }
}

template <class T>
bool IsEmptyValue(const T& v) {
  if constexpr (IsOptional<T>::value) {
    // An optional list, map or text stands for one that may be absent: absent or empty is empty.
    if constexpr (IsVector<typename T::value_type>::value || MapLike<typename T::value_type>) {
      return !v.has_value() || v->empty();
    } else {
      return !v.has_value();
    }
  } else if constexpr (IsUniquePtr<T>::value) {
    return v == nullptr;
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value || MapLike<T>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, Value>) {
    return v.IsNull();
  } else {
    return false;
  }
}

class Encoder {
 public:
  explicit Encoder(std::string tag_key) : tag_key_(std::move(tag_key)) {}
  const std::string& tag_key() const { return tag_key_; }

  template <class T>
  Value EncodeValue(const T& v) const;

  // A record as a map: one entry per field that is not skipped, in table order; squashed and
  // "remain" fields spread their entries into it. A field the encoder cannot write is a
  // programming fault (std::logic_error).
  Value EncodeRecord(const FieldTable& fields, const void* self) const;

 private:
  std::string tag_key_;
};

template <class T>
Value Encoder::EncodeValue(const T& v) const {
  static_assert(Encodable<T>(), "type not supported by the structure encoder");
  if constexpr (IsOptional<T>::value || IsUniquePtr<T>::value) {
    return v ? EncodeValue(*v) : Value();
  } else if constexpr (Record<T>) {
    return EncodeRecord(T::StructureFields(), &v);
  } else if constexpr (TextMarshaler<T>) {
    return Value::String(std::string(v.MarshalText()));
  } else if constexpr (Stringer<T>) {
    return Value::String(std::string(v.String()));
  } else if constexpr (std::is_same_v<T, bool>) {
    return Value::Bool(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return Value::Int(v);
  } else if constexpr (std::is_integral_v<T>) {
    return Value::Uint(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    return Value::Float(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Value::String(v);
  } else if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (IsVector<T>::value) {
    Value::List items;
    items.reserve(v.size());
    for (const auto& item : v)
      items.push_back(EncodeValue(item));
    return Value::MakeList(std::move(items));
  } else {
    Value::Map entries;
    for (const auto& [key, item] : v)
      entries.push_back(MapEntry{EncodeValue(key), EncodeValue(item)});
    return Value::MakeMap(std::move(entries));
  }
}

}  // namespace tarsel::common::structure
