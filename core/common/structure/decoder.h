#pragma once
// The structure decoder: fills a typed option record from a map of the value tree, by the
// record's field table (fields.h). Fields whose key is missing keep what the caller put there
// (its defaults).
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/errors.h"
#include "common/structure/encoder.h"
#include "common/structure/fields.h"
#include "common/structure/value.h"

namespace tarsel::common::structure {

struct DecoderOptions {
  std::string TagKey;
  bool LooseTypes = false;
  // Applied to field keys and map keys before the case-insensitive comparison.
  std::function<std::string(std::string_view)> KeyNormalizer;
  // Missing keys are not reported as unset (the configuration readers work so).
  bool MissingKeysAllowed = false;
  // An integer of either sign fills any integer field that can hold its value, and fails on one
  // that cannot (the configuration's own YAML and JSON readers work so); without it the
  // conversion table applies, where a signed integer reaches an unsigned field only loosely.
  bool IntegersByValue = false;
  // A number or boolean fills a text field with its text form ("80", "true"), as a YAML reader
  // takes any scalar for text; other conversions stay as the table has them.
  bool ScalarsAsText = false;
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
  if constexpr (Encodable<M>()) {
    f.encode = [member](const Encoder& e, const void* self) {
      return e.EncodeValue(static_cast<const R*>(self)->*member);
    };
  }
  f.empty = [member](const void* self) {
    return IsEmptyValue(static_cast<const R*>(self)->*member);
  };
  return f;
}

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
