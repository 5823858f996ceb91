#pragma once
// Reading converted entries in tests: a key's value as one comparable text.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "adapter/convert/converter.h"
#include "common/structure/value.h"

namespace tarsel::adapter::convert::testing {

using common::structure::Value;

// Scalars as text ("true", "443", "2048"), lists as "[a,b]", maps as "{k=v,...}", a missing
// key as "<absent>". A path of keys separated by "/" reads nested maps ("ws-opts/path").
inline std::string Show(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::List: {
      std::string out = "[";
      for (const Value& item : v.AsList())
        out += (out.size() > 1 ? "," : "") + Show(item);
      return out + "]";
    }
    case Value::Kind::Map: {
      std::string out = "{";
      for (const auto& e : v.AsMap()) {
        out += (out.size() > 1 ? "," : "") + Show(e.key) + "=" + Show(e.value);
      }
      return out + "}";
    }
    default:
      return *common::structure::ScalarText(v);
  }
}

inline std::string Get(const Value& entry, std::string_view path) {
  const Value* v = &entry;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    v = v->kind() == Value::Kind::Map ? v->Find(path.substr(0, slash)) : nullptr;
    if (!v) return "<absent>";
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  }
  return Show(*v);
}

inline std::vector<Value> Convert(std::string_view content) {
  Result<std::vector<Value>> entries = ConvertsV2Ray(content);
  EXPECT_TRUE(entries.ok()) << entries.error().text();
  return entries.ok() ? *entries : std::vector<Value>{};
}

struct FieldCase {
  std::string line;
  std::vector<std::pair<std::string, std::string>> fields;
};

// Each line converts to exactly one entry holding the listed fields.
inline void ExpectFields(const std::vector<FieldCase>& cases) {
  for (const FieldCase& tc : cases) {
    SCOPED_TRACE(tc.line);
    const std::vector<Value> entries = Convert(tc.line);
    ASSERT_EQ(entries.size(), 1u);
    for (const auto& [key, want] : tc.fields)
      EXPECT_EQ(Get(entries[0], key), want) << key;
  }
}

}  // namespace tarsel::adapter::convert::testing
