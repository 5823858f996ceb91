#pragma once
// Field tables: how a record describes its fields to the structure decoder and encoder.
//
// A record lists its fields once, each with its member, its own name and its tags:
//
//   struct HttpOption {
//     std::string name;
//     int port = 0;
//     static const FieldTable& StructureFields() {
//       static const FieldTable t = {Field("Name", &HttpOption::name, R"(proxy:"name")"),
//                                    Field("Port", &HttpOption::port, R"(proxy:"port")")};
//       return t;
//     }
//   };
//
// The tag string holds one `key:"value"` pair per tag name; under a decoder's or encoder's tag
// name the value is the field's key followed by options ("omitempty", "squash", "remain"), "-"
// to skip. `Field` itself is in decoder.h, where both the decoder and the encoder are known.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/errors/errors.h"
#include "common/structure/value.h"

namespace tarsel::common::structure {

class Decoder;
class Encoder;

struct FieldInfo {
  std::string name;  // the member's own name
  std::string tags;  // `tag:"key,options" other:"key"`
  bool record = false;
  std::string_view kind_name;
  std::function<Error(const Decoder&, const std::string& name, const Value&, void* self)> decode;
  // For record fields (squash): the record's own table and the member's address.
  std::function<const std::vector<FieldInfo>&()> nested;
  std::function<void*(void* self)> locate;
  // Writes the member back into a value; empty for members of a type the encoder cannot write.
  std::function<Value(const Encoder&, const void* self)> encode;
  // Whether the member holds its type's empty value (what "omitempty" leaves out when writing).
  std::function<bool(const void* self)> empty;
};
using FieldTable = std::vector<FieldInfo>;

template <class T>
concept Record = requires {
  { T::StructureFields() } -> std::convertible_to<const FieldTable&>;
};

// Types that read a value tree themselves, with their own error texts (as the YAML and JSON
// readers of the configuration call them). The decoder's tag name says which syntax it reads.
template <class T>
concept ValueUnmarshaler = requires(T& t, const Value& v, std::string_view tag) {
  { t.UnmarshalValue(v, tag) } -> std::same_as<Error>;
};

// Types read from a text form (addresses, prefixes, option enums).
template <class T>
concept TextUnmarshaler = requires(T& t, std::string_view text) {
  { t.UnmarshalText(text) } -> std::same_as<Error>;
};

// A type's name in error texts; a type can name itself with `static constexpr kTypeName`.
template <class T>
std::string_view TypeName() {
  if constexpr (requires { T::kTypeName; }) {
    return T::kTypeName;
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, int8_t>) {
    return "int8";
  } else if constexpr (std::is_same_v<T, int16_t>) {
    return "int16";
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return "int32";
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return "int64";
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    return "uint8";
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    return "uint16";
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    return "uint32";
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    return "uint64";
  } else if constexpr (std::is_same_v<T, float>) {
    return "float32";
  } else if constexpr (std::is_same_v<T, double>) {
    return "float64";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, Value>) {
    return "interface {}";
  } else {
    return "struct";
  }
}

template <class T>
std::string_view KindNameOf() {
  if constexpr (Record<T>) {
    return "struct";
  } else if constexpr (requires(T t) { t.begin()->second; }) {
    return "map";
  } else if constexpr (requires(T t) { t.begin(); } && !std::is_same_v<T, std::string>) {
    return "slice";
  } else {
    return TypeName<T>();
  }
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsUniquePtr : std::false_type {};
template <class T>
struct IsUniquePtr<std::unique_ptr<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
concept MapLike = requires(T& m, typename T::key_type k) {
  typename T::mapped_type;
  m.insert_or_assign(k, typename T::mapped_type{});
};

// A field's key and options under one tag name; the field's own name when it has no tag there.
struct TagInfo {
  std::string key;
  bool omitempty = false;
  bool squash = false;
  bool remain = false;
};
TagInfo ParseTag(const FieldInfo& field, std::string_view tag_key);

}  // namespace tarsel::common::structure
