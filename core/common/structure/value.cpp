/*
 * Builds the Value tree, converts it to and from JSON, and chooses which reader handles a YAML
 * text. The two text entry points run CheckNesting before any parser sees the input. JSON then
 * goes through nlohmann's tree into ConvertJson, which counts depth again as it recurses. ToJSON
 * goes the other way and calls on KeyText, which may call ToJSON back for a key that is itself a
 * list or map. Failures come back as Error results.
 */
#include "common/structure/value.h"

#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "common/strfmt/sprintf.h"
#include "common/structure/simple_yaml.h"
#include "common/structure/yaml_cpp_reader.h"

namespace tarsel::common::structure {

// In these factories the parameter's exact type picks the variant alternative, and kind() is that
// alternative's index cast to Kind. The order of Kind and of the variant's types must therefore
// stay the same.
Value Value::Bool(bool b) {
  Value v;
  v.v_ = b;
  return v;
}
Value Value::Int(int64_t i) {
  Value v;
  v.v_ = i;
  return v;
}
Value Value::Uint(uint64_t u) {
  Value v;
  v.v_ = u;
  return v;
}
Value Value::Float(double f) {
  Value v;
  v.v_ = f;
  return v;
}
Value Value::String(std::string s) {
  Value v;
  v.v_ = std::move(s);
  return v;
}
Value Value::MakeList() {
  return MakeList(List{});
}
Value Value::MakeMap() {
  return MakeMap(Map{});
}
Value Value::MakeList(List items) {
  Value v;
  v.v_ = std::move(items);
  return v;
}
Value Value::MakeMap(Map entries) {
  Value v;
  v.v_ = std::move(entries);
  return v;
}

// The scan runs on past a match, which is what lets the last duplicate win. The pointer aims into
// this map's own storage, so adding entries may invalidate it.
const Value* Value::Find(std::string_view key) const {
  if (kind() != Kind::Map) return nullptr;
  const Value* found = nullptr;
  for (const MapEntry& e : AsMap()) {
    if (e.key.kind() == Kind::String && e.key.AsString() == key) found = &e.value;
  }
  return found;
}

// A value that is not a map loses its content and becomes an empty map first. Only text keys are
// compared, so an integer key 1 is not replaced by "1"; a new key goes to the end.
void Value::Set(std::string key, Value value) {
  if (kind() != Kind::Map) v_ = Map{};
  for (MapEntry& e : AsMap()) {
    if (e.key.kind() == Kind::String && e.key.AsString() == key) {
      e.value = std::move(value);
      return;
    }
  }
  AsMap().push_back(MapEntry{String(std::move(key)), std::move(value)});
}

std::string_view Value::KindName() const {
  switch (kind()) {
    case Kind::Null:
      return "invalid";
    case Kind::Bool:
      return "bool";
    case Kind::Int:
      return "int";
    case Kind::Uint:
      return "uint64";
    case Kind::Float:
      return "float64";
    case Kind::String:
      return "string";
    case Kind::List:
      return "slice";
    case Kind::Map:
      return "map";
  }
  return "invalid";
}

// Variants compare the alternative before the content: Int(1), Uint(1) and Float(1.0) all differ.
// Maps are vectors, so entry order counts too.
bool operator==(const Value& a, const Value& b) {
  return a.v_ == b.v_;
}

namespace {

const Error kTooDeep = Error::New("document nests too deeply");
using OrderedJson = nlohmann::ordered_json;

// The depth is the number of lists and maps around this node, 0 for the root. An error at any
// level abandons the whole conversion.
Result<Value> ConvertJson(const OrderedJson& j, int depth) {
  if (depth > kMaxDepth) return kTooDeep;
  switch (j.type()) {
    case OrderedJson::value_t::null:
    case OrderedJson::value_t::discarded:
      return Value();
    case OrderedJson::value_t::boolean:
      return Value::Bool(j.get<bool>());
    case OrderedJson::value_t::number_integer:
      return Value::Int(j.get<int64_t>());
    case OrderedJson::value_t::number_unsigned: {
      const auto u = j.get<uint64_t>();
      // Uint is kept for what int64_t cannot hold: 9223372036854775807 becomes Int,
      // 9223372036854775808 stays Uint. Equal numbers thus get equal kinds.
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Value::Uint(u);
      return Value::Int(static_cast<int64_t>(u));
    }
    case OrderedJson::value_t::number_float:
      return Value::Float(j.get<double>());
    case OrderedJson::value_t::string:
      return Value::String(j.get<std::string>());
    case OrderedJson::value_t::binary:
      return Value();
    case OrderedJson::value_t::array: {
      Value::List items;
      items.reserve(j.size());
      for (const auto& item : j) {
        Result<Value> v = ConvertJson(item, depth + 1);
        if (!v) return v.error();
        items.push_back(std::move(*v));
      }
      return Value::MakeList(std::move(items));
    }
    case OrderedJson::value_t::object: {
      Value::Map entries;
      entries.reserve(j.size());
      for (const auto& [key, item] : j.items()) {
        Result<Value> v = ConvertJson(item, depth + 1);
        if (!v) return v.error();
        entries.push_back(MapEntry{Value::String(key), std::move(*v)});
      }
      return Value::MakeMap(std::move(entries));
    }
  }
  return Value();
}

// A list key of 1 and 2 becomes "[1,2]". A null key becomes the empty text, the same as an empty
// text key.
std::string KeyText(const Value& key) {
  if (auto text = ScalarText(key)) return *text;
  if (key.kind() == Value::Kind::Null) return "";
  // Keys come from outside files: bytes that are not UTF-8 are replaced, not thrown over.
  return ToJSON(key).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace

OrderedJson ToJSON(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return nullptr;
    case Value::Kind::Bool:
      return v.AsBool();
    case Value::Kind::Int:
      return v.AsInt();
    case Value::Kind::Uint:
      return v.AsUint();
    case Value::Kind::Float:
      return v.AsFloat();
    case Value::Kind::String:
      return v.AsString();
    case Value::Kind::List: {
      OrderedJson array = OrderedJson::array();
      for (const Value& item : v.AsList())
        array.push_back(ToJSON(item));
      return array;
    }
    case Value::Kind::Map: {
      OrderedJson object = OrderedJson::object();
      // Keys with the same text share one member: 1 and "1" keep the first one's position and the
      // last one's value.
      for (const MapEntry& entry : v.AsMap())
        object[KeyText(entry.key)] = ToJSON(entry.value);
      return object;
    }
  }
  return nullptr;
}

// No value from the fast reader means it declined, not that the text is wrong; yaml-cpp then
// decides between a value and an error.
Result<Value> FromYAML(std::string_view text) {
  if (Error err = CheckNesting(text)) return err;
  // Subscriptions are large and plain; yaml-cpp alone spent over 100 ms on 5,000 entries.
  if (std::optional<Value> simple = ReadSimpleYAML(text)) return std::move(*simple);
  return ReadYAMLWithYamlCpp(text);
}

Result<Value> FromJSON(std::string_view text) {
  if (Error err = CheckNesting(text)) return err;
  OrderedJson j;
  try {
    // Malformed text throws here, and the catch turns it into an Error.
    j = OrderedJson::parse(text);
  } catch (const OrderedJson::exception& e) {
    return Error::New(e.what());
  }
  return ConvertJson(j, 0);
}

// There is no text to check beforehand, so ConvertJson's own depth count enforces the bound.
Result<Value> FromJSONDocument(const OrderedJson& document) {
  return ConvertJson(document, 0);
}

// An empty text still yields a present, empty result, which keeps it distinct from the kinds that
// have no text form.
std::optional<std::string> ScalarText(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::String:
      return value.AsString();
    case Value::Kind::Int:
      return std::to_string(value.AsInt());
    case Value::Kind::Uint:
      return std::to_string(value.AsUint());
    case Value::Kind::Float:
      return Sprintf("%v", value.AsFloat());
    case Value::Kind::Bool:
      return std::string(value.AsBool() ? "true" : "false");
    case Value::Kind::Null:
    case Value::Kind::List:
    case Value::Kind::Map:
      break;
  }
  return std::nullopt;
}

}  // namespace tarsel::common::structure
