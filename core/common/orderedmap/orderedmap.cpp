#include "common/orderedmap/orderedmap.h"

#include <yaml-cpp/yaml.h>
#include <nlohmann/json.hpp>

#include "common/jsontext/writer.h"
#include "common/strfmt/sprintf.h"

namespace tarsel::common::orderedmap {

namespace {

// The YAML library's numbering of node kinds, as error texts show it.
int YamlKindNumber(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::List:
      return 2;
    case Value::Kind::Map:
      return 4;
    default:
      return 8;
  }
}

Result<std::string> KeyText(const Value& key) {
  if (auto text = structure::ScalarText(key)) return *text;
  if (key.kind() == Value::Kind::Null) return std::string();
  return Errorf("cannot decode %s key into string", key.KindName());
}

// JSON numbers read into a value of any kind are floating point.
Value NumbersToFloat(Value v) {
  switch (v.kind()) {
    case Value::Kind::Int:
      return Value::Float(static_cast<double>(v.AsInt()));
    case Value::Kind::Uint:
      return Value::Float(static_cast<double>(v.AsUint()));
    case Value::Kind::List:
      for (Value& item : v.AsList())
        item = NumbersToFloat(std::move(item));
      return v;
    case Value::Kind::Map:
      for (auto& entry : v.AsMap())
        entry.value = NumbersToFloat(std::move(entry.value));
      return v;
    default:
      return v;
  }
}

void EmitYaml(YAML::Emitter& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out << YAML::Null;
      break;
    case Value::Kind::Bool:
      out << v.AsBool();
      break;
    case Value::Kind::Int:
      out << v.AsInt();
      break;
    case Value::Kind::Uint:
      out << v.AsUint();
      break;
    case Value::Kind::Float:
      out << v.AsFloat();
      break;
    case Value::Kind::String:
      out << v.AsString();
      break;
    case Value::Kind::List:
      out << YAML::BeginSeq;
      for (const Value& item : v.AsList())
        EmitYaml(out, item);
      out << YAML::EndSeq;
      break;
    case Value::Kind::Map:
      out << YAML::BeginMap;
      for (const auto& entry : v.AsMap()) {
        out << YAML::Key;
        EmitYaml(out, entry.key);
        out << YAML::Value;
        EmitYaml(out, entry.value);
      }
      out << YAML::EndMap;
      break;
  }
}

}  // namespace

Error TextMap::UnmarshalYAML(const Value& node) {
  if (node.kind() != Value::Kind::Map) {
    return Errorf("pipeline must contain YAML mapping, has %v", YamlKindNumber(node));
  }
  Make();
  for (const auto& entry : node.AsMap()) {
    Result<std::string> key = KeyText(entry.key);
    if (!key) return key.error();
    Set(std::move(*key), entry.value);
  }
  return {};
}

Error TextMap::ReadJSONValue(const Value& object) {
  Make();
  if (object.kind() != Value::Kind::Map) return Error::New("expect JSON object open with '{'");
  for (const auto& entry : object.AsMap()) {
    Set(entry.key.AsString(), NumbersToFloat(entry.value));
  }
  return {};
}

Error TextMap::UnmarshalJSON(std::string_view json) {
  Result<Value> doc = structure::FromJSON(json);
  if (!doc) return doc.error();
  return ReadJSONValue(*doc);
}

Error TextMap::UnmarshalValue(const Value& value, std::string_view tag_key) {
  if (tag_key == "json") return ReadJSONValue(value);
  return UnmarshalYAML(value);
}

std::string TextMap::MarshalYAML() const {
  if (!made()) return "null";
  YAML::Emitter out;
  out << YAML::BeginMap;
  for (const auto& pair : *this) {
    out << YAML::Key << pair.Key << YAML::Value;
    EmitYaml(out, pair.Value);
  }
  out << YAML::EndMap;
  return out.c_str();
}

std::string TextMap::MarshalJSON() const {
  if (!made()) return "null";
  std::string out = "{";
  bool first = true;
  for (const auto& pair : *this) {
    if (!first) out += ",";
    first = false;
    out += nlohmann::ordered_json(pair.Key).dump();
    out += ":";
    out += structure::ToJSON(pair.Value)
               .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  out += "}";
  return jsontext::EscapeHTML(out);
}

}  // namespace tarsel::common::orderedmap
