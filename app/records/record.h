#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "app/records/enum.h"
#include "app/records/values.h"

// The one declaration of a record's fields, from which its JSON writer and reader, its text form,
// its value equality and its hash are derived. A record declares, after its struct:
//   inline auto Fields(const Rule*) {
//     return std::make_tuple(Field("id", &Rule::id, Read::required), Field("value", &Rule::value));
//   }
// and a static kName; the field's JSON key is its name unless given (Field("autoRoute",
// "auto-route", &Tun::autoRoute)).
namespace nerovik::records {

using Json = nlohmann::ordered_json;

// A JSON value that a reader cannot take; readers report it to the caller of fromJson.
class JsonReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Read {
  optional,  // missing or null keeps the field's default
  required,  // missing or null fails the read
  lenient,   // a nested record: an object that fails to read gives the default record
  notStored  // kept in memory only: never written, never read
};

template <class R, class T>
struct Field {
  const char* name;
  const char* key;
  T R::*member;
  Read read = Read::optional;
};

template <class R, class T>
Field(const char*, const char*, T R::*, Read) -> Field<R, T>;

template <class R, class T>
constexpr Field<R, T> MakeField(const char* name, T R::*member, Read read = Read::optional) {
  return {name, name, member, read};
}
template <class R, class T>
constexpr Field<R, T> MakeField(const char* name, const char* key, T R::*member,
                                Read read = Read::optional) {
  return {name, key, member, read};
}

template <class R>
auto RecordFields() {
  return Fields(static_cast<const R*>(nullptr));
}

template <class T>
concept IsRecord = requires {
  Fields(static_cast<const T*>(nullptr));
};

template <class T>
concept IsEnum = std::is_enum_v<T>;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V>
struct IsMap<std::map<K, V>> : std::true_type {};

// ---- Text form ------------------------------------------------------------------------------

template <class T>
std::string ValueText(const T& value);

template <class R>
std::string RecordText(const R& record) {
  std::string text = std::string(R::kName) + "(";
  bool first = true;
  std::apply(
      [&](const auto&... field) {
        ((text +=
          (first ? "" : ", ") + std::string(field.name) + ": " + ValueText(record.*(field.member)),
          first = false),
         ...);
      },
      RecordFields<R>());
  return text + ")";
}

template <class T>
std::string ValueText(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, double>) {
    return RealText(value);
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return value;
  } else if constexpr (IsEnum<T>) {
    return EnumTextForm(value);
  } else if constexpr (IsOptional<T>::value) {
    return value ? ValueText(*value) : "null";
  } else if constexpr (IsVector<T>::value) {
    std::string text = "[";
    for (size_t i = 0; i < value.size(); ++i)
      text += (i ? ", " : "") + ValueText(value[i]);
    return text + "]";
  } else if constexpr (IsMap<T>::value) {
    std::string text = "{";
    bool first = true;
    for (const auto& entry : value) {
      text += (first ? "" : ", ") + ValueText(entry.first) + ": " + ValueText(entry.second);
      first = false;
    }
    return text + "}";
  } else if constexpr (std::is_same_v<T, TextSet>) {
    std::string text = "{";
    for (size_t i = 0; i < value.items().size(); ++i) {
      text += (i ? ", " : "") + value.items()[i];
    }
    return text + "}";
  } else if constexpr (std::is_same_v<T, TextMap>) {
    std::string text = "{";
    for (size_t i = 0; i < value.entries().size(); ++i) {
      text += (i ? ", " : "") + value.entries()[i].first + ": " + value.entries()[i].second;
    }
    return text + "}";
  } else if constexpr (std::is_same_v<T, Duration>) {
    return DurationText(value);
  } else if constexpr (std::is_same_v<T, DateTime>) {
    return value.ToText();
  } else if constexpr (std::is_same_v<T, Json>) {
    return value.is_null()     ? "null"
           : value.is_string() ? value.template get<std::string>()
                               : value.dump();
  } else if constexpr (IsRecord<T>) {
    return RecordText(value);
  } else {
    return value.ToText();  // hand-written records
  }
}

// ---- Equality and hash ----------------------------------------------------------------------

template <class T>
bool ValueEquals(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, double>) {
    return RealEquals(a, b);
  } else if constexpr (IsOptional<T>::value) {
    return a.has_value() == b.has_value() && (!a || ValueEquals(*a, *b));
  } else if constexpr (IsVector<T>::value) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!ValueEquals(a[i], b[i])) return false;
    }
    return true;
  } else if constexpr (IsRecord<T>) {
    bool equal = true;
    std::apply(
        [&](const auto&... field) {
          ((equal = equal && ValueEquals(a.*(field.member), b.*(field.member))), ...);
        },
        RecordFields<T>());
    return equal;
  } else {
    return a == b;
  }
}

inline void HashCombine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
std::size_t ValueHash(const T& value) {
  if constexpr (std::is_same_v<T, double>) {
    if (std::isnan(value)) return 0x7ff8;
    return std::hash<double>{}(value == 0.0 ? 0.0 : value);  // 0.0 and -0.0 hash alike
  } else if constexpr (IsEnum<T>) {
    return std::hash<int>{}(static_cast<int>(value));
  } else if constexpr (IsOptional<T>::value) {
    return value ? ValueHash(*value) : 0x5bd1e995;
  } else if constexpr (IsVector<T>::value) {
    std::size_t seed = value.size();
    for (const auto& item : value)
      HashCombine(seed, ValueHash(item));
    return seed;
  } else if constexpr (IsMap<T>::value) {
    std::size_t seed = value.size();
    for (const auto& entry : value) {
      HashCombine(seed, ValueHash(entry.first));
      HashCombine(seed, ValueHash(entry.second));
    }
    return seed;
  } else if constexpr (std::is_same_v<T, TextSet>) {
    std::size_t sum = 0;  // order-insensitive
    for (const auto& item : value.items())
      sum += std::hash<std::string>{}(item);
    return sum;
  } else if constexpr (std::is_same_v<T, TextMap>) {
    std::size_t sum = 0;
    for (const auto& [k, v] : value.entries()) {
      std::size_t entry = std::hash<std::string>{}(k);
      HashCombine(entry, std::hash<std::string>{}(v));
      sum += entry;
    }
    return sum;
  } else if constexpr (std::is_same_v<T, Duration>) {
    return std::hash<long long>{}(value.count());
  } else if constexpr (std::is_same_v<T, DateTime>) {
    return std::hash<long long>{}(value.microsSinceEpoch) ^ value.isUtc;
  } else if constexpr (std::is_same_v<T, Json>) {
    return std::hash<Json>{}(value);
  } else if constexpr (IsRecord<T>) {
    std::size_t seed = std::hash<std::string>{}(T::kName);
    std::apply(
        [&](const auto&... field) { (HashCombine(seed, ValueHash(value.*(field.member))), ...); },
        RecordFields<T>());
    return seed;
  } else if constexpr (requires { value.Hash(); }) {
    return value.Hash();  // hand-written records
  } else {
    return std::hash<T>{}(value);
  }
}

// ---- JSON writer ----------------------------------------------------------------------------

template <class T>
Json ToJsonValue(const T& value);

template <class R>
Json WriteRecord(const R& record) {
  Json object = Json::object();
  std::apply(
      [&](const auto&... field) {
        ((field.read == Read::notStored
              ? void()
              : void(object[field.key] = ToJsonValue(record.*(field.member)))),
         ...);
      },
      RecordFields<R>());
  return object;
}

template <class T>
Json ToJsonValue(const T& value) {
  if constexpr (std::is_same_v<T, bool> || std::is_arithmetic_v<T> ||
                std::is_same_v<T, std::string>) {
    return Json(value);
  } else if constexpr (IsEnum<T>) {
    return Json(EnumJsonText(value));
  } else if constexpr (IsOptional<T>::value) {
    return value ? ToJsonValue(*value) : Json(nullptr);
  } else if constexpr (IsVector<T>::value) {
    Json array = Json::array();
    for (const auto& item : value)
      array.push_back(ToJsonValue(item));
    return array;
  } else if constexpr (std::is_same_v<T, TextSet>) {
    return Json(value.items());
  } else if constexpr (std::is_same_v<T, TextMap>) {
    Json object = Json::object();
    for (const auto& [k, v] : value.entries())
      object[k] = v;
    return object;
  } else if constexpr (std::is_same_v<T, Duration>) {
    return Json(static_cast<std::int64_t>(value.count()));
  } else if constexpr (std::is_same_v<T, DateTime>) {
    return Json(value.ToIso8601());
  } else if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (IsRecord<T>) {
    return WriteRecord(value);
  } else {
    return value.toJson();  // records with a writer of their own
  }
}

// ---- JSON reader ----------------------------------------------------------------------------

[[noreturn]] void FailRead(const std::string& what);
// An integer from any JSON number, a fraction cut toward zero.
std::int64_t ReadInteger(const Json& value);

template <class T>
void ReadValue(const Json& value, T& out);

template <class R>
R ReadRecord(const Json& object);
template <class R>
R FromJsonOrDefault(const Json& value);

// The record a lenient reader falls back to: T::Default() where the shared default differs from
// a record read from an empty object, else T{}.
template <class T>
T DefaultRecord() {
  if constexpr (requires { T::Default(); }) {
    return T::Default();
  } else {
    return T{};
  }
}

template <class R>
R ReadNested(const Json& value) {
  if constexpr (requires { R::fromJson(value); }) {
    return R::fromJson(value);
  } else {
    return ReadRecord<R>(value);
  }
}

template <class T>
void ReadValue(const Json& value, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) FailRead("expected a boolean");
    out = value.get<bool>();
  } else if constexpr (std::is_same_v<T, double>) {
    if (!value.is_number()) FailRead("expected a number");
    out = value.get<double>();
  } else if constexpr (std::is_integral_v<T>) {
    out = static_cast<T>(ReadInteger(value));
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) FailRead("expected a text");
    out = value.get<std::string>();
  } else if constexpr (IsEnum<T>) {
    if (!value.is_string()) FailRead("expected a text");
    auto parsed = EnumFromJsonText<T>(value.get<std::string>());
    if (!parsed) FailRead("unknown value " + value.dump());
    out = *parsed;
  } else if constexpr (IsOptional<T>::value) {
    if (value.is_null()) {
      out.reset();
    } else {
      typename T::value_type inner{};
      ReadValue(value, inner);
      out = std::move(inner);
    }
  } else if constexpr (IsVector<T>::value) {
    if (!value.is_array()) FailRead("expected a list");
    T items;
    for (const auto& element : value) {
      typename T::value_type item{};
      ReadValue(element, item);
      items.push_back(std::move(item));
    }
    out = std::move(items);
  } else if constexpr (std::is_same_v<T, TextSet>) {
    if (!value.is_array()) FailRead("expected a list");
    TextSet set;
    for (const auto& element : value) {
      if (!element.is_string()) FailRead("expected a text");
      set.Insert(element.get<std::string>());
    }
    out = std::move(set);
  } else if constexpr (std::is_same_v<T, TextMap>) {
    if (!value.is_object()) FailRead("expected an object");
    TextMap map;
    for (const auto& [k, v] : value.items()) {
      if (!v.is_string()) FailRead("expected a text in " + k);
      map.Set(k, v.template get<std::string>());
    }
    out = std::move(map);
  } else if constexpr (std::is_same_v<T, Duration>) {
    out = Duration(ReadInteger(value));
  } else if constexpr (std::is_same_v<T, DateTime>) {
    if (!value.is_string()) FailRead("expected a date-time text");
    auto parsed = DateTime::Parse(value.get<std::string>());
    if (!parsed) FailRead("invalid date-time " + value.dump());
    out = *parsed;
  } else if constexpr (std::is_same_v<T, Json>) {
    out = value;
  } else if constexpr (requires { T::fromJson(value); }) {
    out = T::fromJson(value);  // records and values with a reader of their own
  } else {
    if (!value.is_object()) FailRead("expected an object");
    out = ReadRecord<T>(value);
  }
}

template <class R>
R ReadRecord(const Json& object) {
  if (!object.is_object()) FailRead(std::string(R::kName) + ": expected an object");
  R record{};
  std::apply(
      [&](const auto&... field) {
        auto readOne = [&](const auto& f) {
          using T = std::remove_reference_t<decltype(record.*(f.member))>;
          if (f.read == Read::notStored) return;
          auto it = object.find(f.key);
          const bool absent = it == object.end() || it->is_null();
          if (absent) {
            if (f.read == Read::required) FailRead(std::string(R::kName) + ": missing " + f.key);
            return;
          }
          try {
            if constexpr (IsRecord<T>) {
              if (f.read == Read::lenient) {
                record.*(f.member) = FromJsonOrDefault<T>(*it);
                return;
              }
            }
            ReadValue(*it, record.*(f.member));
          } catch (const JsonReadError& e) {
            FailRead(std::string(R::kName) + "." + f.key + ": " + e.what());
          }
        };
        (readOne(field), ...);
      },
      RecordFields<R>());
  return record;
}

// The lenient reader of a nested record: null gives the default record, an object that cannot be
// read gives the default record, anything else that is not an object fails.
template <class R>
R FromJsonOrDefault(const Json& value) {
  if (value.is_null()) return DefaultRecord<R>();
  if (!value.is_object()) FailRead(std::string(R::kName) + ": expected an object");
  try {
    return ReadNested<R>(value);
  } catch (const JsonReadError&) {
    return DefaultRecord<R>();
  }
}

// Reads a record without throwing: none (and the reason in `error`) when the JSON is unreadable.
template <class R>
std::optional<R> TryRead(const Json& value, std::string* error = nullptr) {
  try {
    return ReadNested<R>(value);
  } catch (const JsonReadError& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

// Every record compares by value over its fields.
template <class R>
requires IsRecord<R>
bool operator==(const R& a, const R& b) {
  return ValueEquals(a, b);
}

}  // namespace nerovik::records
