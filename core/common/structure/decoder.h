#pragma once
// The structure decoder: fills a typed option record from a map of the value tree.
//
// A record describes its fields to the decoder with a field table:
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
// The tag string holds one `key:"value"` pair per tag name; under a decoder's tag name the
// value is the field's key followed by options ("omitempty", "squash", "remain"), "-" to skip.
// Fields whose key is missing keep what the caller put there (its defaults).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "common/errors/errors.h"
#include "common/structure/value.h"

namespace tarsel::common::structure {

class Decoder;

struct FieldInfo {
  std::string name;  // the member's own name
  std::string tags;  // `tag:"key,options" other:"key"`
  bool record = false;
  std::string_view kind_name;
  std::function<Error(const Decoder&, const std::string& name, const Value&, void* self)> decode;
  // For record fields (squash): the record's own table and the member's address.
  std::function<const std::vector<FieldInfo>&()> nested;
  std::function<void*(void* self)> locate;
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

struct DecoderOptions {
  std::string TagKey;
  bool LooseTypes = false;
  // Applied to field keys and map keys before the case-insensitive comparison.
  std::function<std::string(std::string_view)> KeyNormalizer;
  // Missing keys are not reported as unset (the configuration readers work so).
  bool MissingKeysAllowed = false;
};

// Replaces every "_" with "-".
std::string UnderscoreToHyphen(std::string_view key);

namespace detail {
// Scalar conversions; `name` names the value in error texts.
Error ToBool(const DecoderOptions& o, const std::string& name, const Value& v, bool& out);
Error ToSigned(const DecoderOptions& o, const std::string& name, const Value& v, int bits,
               std::string_view type, int64_t& out);
Error ToUnsigned(const DecoderOptions& o, const std::string& name, const Value& v, int bits,
                 std::string_view type, uint64_t& out);
Error ToFloat(const DecoderOptions& o, const std::string& name, const Value& v, bool narrow,
              std::string_view type, double& out);
// Text form of a scalar; empty when it has none under these options.
std::optional<std::string> ToText(const DecoderOptions& o, const Value& v);
Error ToString(const DecoderOptions& o, const std::string& name, const Value& v, std::string& out);
Error DecodeBase64(const std::string& name, const std::string& text, std::vector<uint8_t>& out);
// Joins collected texts with ",".
Error JoinComma(std::vector<Error> errs);
std::string ItemName(const std::string& name, size_t index);
std::string EntryName(const std::string& name, const Value& key);
}  // namespace detail

class Decoder {
 public:
  explicit Decoder(DecoderOptions options) : options_(std::move(options)) {}
  const DecoderOptions& options() const { return options_; }

  // Fills `*dst` from `src` ("decode must recive a ptr struct" when dst is null).
  template <class T>
  Error Decode(const Value& src, T* dst) const {
    if (dst == nullptr) return Error::New("decode must recive a ptr struct");
    return DecodeValue("", src, *dst);
  }

  template <class T>
  Error DecodeValue(const std::string& name, const Value& src, T& out) const;

  // Step for records: the table-driven walk over the fields.
  Error DecodeRecord(const std::string& name, const Value& src, const FieldTable& fields,
                     void* self) const;

 private:
  template <class T>
  Error DecodeMap(const std::string& name, const Value& src, T& out) const;
  template <class T>
  Error DecodeList(const std::string& name, const Value& src, std::vector<T>& out) const;

  DecoderOptions options_;
};

// A field table entry for member `member` of record R.
template <class R, class M>
FieldInfo Field(std::string name, M R::*member, std::string tags) {
  FieldInfo f;
  f.name = std::move(name);
  f.tags = std::move(tags);
  f.kind_name = KindNameOf<M>();
  f.decode = [member](const Decoder& d, const std::string& n, const Value& v, void* self) {
    return d.DecodeValue(n, v, static_cast<R*>(self)->*member);
  };
  f.locate = [member](void* self) -> void* { return &(static_cast<R*>(self)->*member); };
  if constexpr (Record<M>) {
    f.record = true;
    f.nested = []() -> const FieldTable& { return M::StructureFields(); };
  }
  return f;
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

template <class T>
Error Decoder::DecodeValue(const std::string& name, const Value& src, T& out) const {
  if (src.IsNull()) return {};
  if constexpr (IsOptional<T>::value) {
    if (!out) out.emplace();
    return DecodeValue(name, src, *out);
  } else if constexpr (IsUniquePtr<T>::value) {
    if (!out) out = std::make_unique<typename T::element_type>();
    return DecodeValue(name, src, *out);
  } else if constexpr (ValueUnmarshaler<T>) {
    return out.UnmarshalValue(src, options_.TagKey);
  } else {
    if constexpr (TextUnmarshaler<T>) {
      if (auto text = detail::ToText(options_, src)) {
        if (Error err = out.UnmarshalText(*text)) {
          return Errorf("cannot parse '%s' as %s: %s", name, TypeName<T>(), err.text());
        }
        return {};
      }
    }
    if constexpr (std::is_same_v<T, bool>) {
      return detail::ToBool(options_, name, src, out);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      int64_t v = 0;
      Error err = detail::ToSigned(options_, name, src, sizeof(T) * 8, TypeName<T>(), v);
      if (!err) out = static_cast<T>(v);
      return err;
    } else if constexpr (std::is_integral_v<T>) {
      uint64_t v = 0;
      Error err = detail::ToUnsigned(options_, name, src, sizeof(T) * 8, TypeName<T>(), v);
      if (!err) out = static_cast<T>(v);
      return err;
    } else if constexpr (std::is_floating_point_v<T>) {
      double v = 0;
      Error err = detail::ToFloat(options_, name, src, sizeof(T) == 4, TypeName<T>(), v);
      if (!err) out = static_cast<T>(v);
      return err;
    } else if constexpr (std::is_same_v<T, std::string>) {
      return detail::ToString(options_, name, src, out);
    } else if constexpr (std::is_same_v<T, Value>) {
      out = src;
      return {};
    } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
      if (src.kind() == Value::Kind::String) return detail::DecodeBase64(name, src.AsString(), out);
      return DecodeList(name, src, out);
    } else if constexpr (IsVector<T>::value) {
      return DecodeList(name, src, out);
    } else if constexpr (MapLike<T>) {
      return DecodeMap(name, src, out);
    } else if constexpr (Record<T>) {
      return DecodeRecord(name, src, T::StructureFields(), &out);
    } else if constexpr (TextUnmarshaler<T>) {
      return Errorf("'%s' expected type '%s', got unconvertible type '%s'", name, TypeName<T>(),
                    src.KindName());
    } else {
      static_assert(sizeof(T) == 0, "type not supported by the structure decoder");
      return {};
    }
  }
}

template <class T>
Error Decoder::DecodeMap(const std::string& name, const Value& src, T& out) const {
  if (src.kind() != Value::Kind::Map) {
    return Errorf("'%s' expected a map, got '%s'", name, src.KindName());
  }
  std::vector<Error> errs;
  for (const MapEntry& entry : src.AsMap()) {
    const std::string entry_name = detail::EntryName(name, entry.key);
    if (entry.value.IsNull()) {
      errs.push_back(Errorf("filed %s invalid", entry_name));
      continue;
    }
    typename T::key_type key{};
    if (Error err = DecodeValue(entry_name, entry.key, key)) {
      errs.push_back(err);
      continue;
    }
    typename T::mapped_type value{};
    if (Error err = DecodeValue(entry_name, entry.value, value)) {
      errs.push_back(err);
      continue;
    }
    out.insert_or_assign(std::move(key), std::move(value));
  }
  return detail::JoinComma(std::move(errs));
}

template <class T>
Error Decoder::DecodeList(const std::string& name, const Value& src, std::vector<T>& out) const {
  if (src.kind() != Value::Kind::List) return Errorf("'%s' is not a slice", name);
  const Value::List& items = src.AsList();
  std::vector<T> result(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string item_name = detail::ItemName(name, i);
    if (items[i].IsNull()) {
      if (options_.LooseTypes || MapLike<T> || IsVector<T>::value) continue;
      out = std::move(result);
      return Errorf("'%s' can not be null", item_name);
    }
    if (Error err = DecodeValue(item_name, items[i], result[i])) {
      out = std::move(result);
      return err;
    }
  }
  out = std::move(result);
  return {};
}

}  // namespace tarsel::common::structure
