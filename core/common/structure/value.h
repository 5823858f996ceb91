#pragma once
// One tree for what the YAML and JSON readers produce: maps, lists, texts, integers,
// floating-point numbers, booleans and null. Every option parser of the engine reads
// configuration through it, so YAML and JSON documents decode by the same rules.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/errors/result.h"
#include "common/structure/nesting.h"

namespace tarsel::common::structure {

struct MapEntry;

class Value {
 public:
  enum class Kind { Null, Bool, Int, Uint, Float, String, List, Map };
  using List = std::vector<Value>;
  // Entries in document order; keys are usually texts.
  using Map = std::vector<MapEntry>;

  // Defined below MapEntry, where every alternative is a complete type.
  Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  static Value Bool(bool b);
  static Value Int(int64_t i);
  static Value Uint(uint64_t u);
  static Value Float(double f);
  static Value String(std::string s);
  static Value MakeList();
  static Value MakeList(List items);
  static Value MakeMap();
  static Value MakeMap(Map entries);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool IsNull() const { return kind() == Kind::Null; }

  bool AsBool() const { return std::get<bool>(v_); }
  int64_t AsInt() const { return std::get<int64_t>(v_); }
  uint64_t AsUint() const { return std::get<uint64_t>(v_); }
  double AsFloat() const { return std::get<double>(v_); }
  const std::string& AsString() const { return std::get<std::string>(v_); }
  const List& AsList() const { return std::get<List>(v_); }
  List& AsList() { return std::get<List>(v_); }
  const Map& AsMap() const { return std::get<Map>(v_); }
  Map& AsMap() { return std::get<Map>(v_); }

  // The value under a text key of a map (the last one when a key repeats); null otherwise.
  const Value* Find(std::string_view key) const;
  // Sets a text key of a map, replacing an existing entry in its place.
  void Set(std::string key, Value value);

  // The kind as error texts name it ("string", "int", "map", ...).
  std::string_view KindName() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, List, Map> v_;
};

struct MapEntry {
  Value key;
  Value value;
  friend bool operator==(const MapEntry& a, const MapEntry& b) {
    return a.key == b.key && a.value == b.value;
  }
};

inline Value::Value() = default;
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;

// Alias expansion may not grow a YAML document beyond this many nodes per byte of text (and
// small documents beyond kMinNodeBudget), so a few aliases cannot expand into billions.
inline constexpr size_t kNodesPerByte = 16;
inline constexpr size_t kMinNodeBudget = 100'000;

// Reads one YAML document with YAML 1.2 core-schema typing of plain scalars. An empty
// document is null. Errors carry the YAML reader's message; a document that nests deeper than
// kMaxDepth (also through aliases) fails with "document nests too deeply".
Result<Value> FromYAML(std::string_view text);
// Reads one JSON document. Integers stay integers; other numbers are floating point. A
// document that nests deeper than kMaxDepth fails with "document nests too deeply".
Result<Value> FromJSON(std::string_view text);
// The same from a document already read (the bridge reads its requests whole): no second parse.
Result<Value> FromJSONDocument(const nlohmann::ordered_json& document);
// Writes a value as JSON, map entries in their order. JSON keys are texts: a scalar key is
// written in its text form ("1", "true"), a list or map key as its JSON text.
nlohmann::ordered_json ToJSON(const Value& value);
// The text form of a scalar: a text as it is, a boolean "true" or "false", a number as written
// by %v. Null, lists and maps have none.
std::optional<std::string> ScalarText(const Value& value);

}  // namespace tarsel::common::structure
