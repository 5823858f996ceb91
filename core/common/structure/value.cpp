#include "common/structure/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <yaml-cpp/yaml.h>
#include <nlohmann/json.hpp>

#include "common/strfmt/sprintf.h"

namespace tarsel::common::structure {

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

const Value* Value::Find(std::string_view key) const {
  if (kind() != Kind::Map) return nullptr;
  const Value* found = nullptr;
  for (const MapEntry& e : AsMap()) {
    if (e.key.kind() == Kind::String && e.key.AsString() == key) found = &e.value;
  }
  return found;
}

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

bool operator==(const Value& a, const Value& b) {
  return a.v_ == b.v_;
}

namespace {

const Error kTooDeep = Error::New("document nests too deeply");
const Error kTooLarge = Error::New("document expands to too many nodes");

bool IsDigits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = base == 16  ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                    : base == 8 ? (c >= '0' && c <= '7')
                                : (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// An integer of the core schema, or null when the text is none.
std::optional<Value> CoreInteger(std::string_view s) {
  int base = 10;
  bool negative = false;
  std::string_view digits = s;
  if (s.starts_with("0o")) {
    base = 8;
    digits = s.substr(2);
  } else if (s.starts_with("0x")) {
    base = 16;
    digits = s.substr(2);
  } else if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    digits = s.substr(1);
  }
  if (!IsDigits(digits, base)) return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    // Too large for any integer: keep it as a number all the same.
    return Value::Float(std::strtod(std::string(s).c_str(), nullptr));
  }
  if (negative) {
    if (magnitude > uint64_t{1} << 63) return Value::Float(-static_cast<double>(magnitude));
    return Value::Int(static_cast<int64_t>(0 - magnitude));
  }
  if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return Value::Uint(magnitude);
  }
  return Value::Int(static_cast<int64_t>(magnitude));
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool IsCoreFloat(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

Value PlainScalar(const std::string& s) {
  if (s == "true" || s == "True" || s == "TRUE") return Value::Bool(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value::Bool(false);
  if (s == "null" || s == "Null" || s == "NULL" || s == "~" || s.empty()) return Value();
  if (auto i = CoreInteger(s)) return *i;
  if (IsCoreFloat(s)) return Value::Float(std::strtod(s.c_str(), nullptr));
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return Value::Float(negative ? -HUGE_VAL : HUGE_VAL);
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return Value::Float(std::nan(""));
  return Value::String(s);
}

struct YamlConverter {
  size_t budget = 0;

  Result<Value> Convert(const YAML::Node& node, int depth) {
    if (depth > kMaxDepth) return kTooDeep;
    if (budget == 0) return kTooLarge;
    --budget;
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null:
        if (node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str") return Value::String("");
        return Value();
      case YAML::NodeType::Scalar: {
        const std::string& tag = node.Tag();
        if (tag == "?" ||
            (tag.starts_with("tag:yaml.org,2002:") && tag != "tag:yaml.org,2002:str")) {
          return PlainScalar(node.Scalar());
        }
        return Value::String(node.Scalar());
      }
      case YAML::NodeType::Sequence: {
        Value::List items;
        items.reserve(node.size());
        for (const YAML::Node& item : node) {
          Result<Value> v = Convert(item, depth + 1);
          if (!v) return v.error();
          items.push_back(std::move(*v));
        }
        return Value::MakeList(std::move(items));
      }
      case YAML::NodeType::Map: {
        Value::Map entries;
        entries.reserve(node.size());
        for (const auto& kv : node) {
          Result<Value> k = Convert(kv.first, depth + 1);
          if (!k) return k.error();
          Result<Value> v = Convert(kv.second, depth + 1);
          if (!v) return v.error();
          entries.push_back(MapEntry{std::move(*k), std::move(*v)});
        }
        return Value::MakeMap(std::move(entries));
      }
    }
    return Value();
  }
};

using OrderedJson = nlohmann::ordered_json;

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
      for (const MapEntry& entry : v.AsMap())
        object[KeyText(entry.key)] = ToJSON(entry.value);
      return object;
    }
  }
  return nullptr;
}

Result<Value> FromYAML(std::string_view text) {
  if (Error err = CheckNesting(text)) return err;
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return Error::New(e.what());
  }
  YamlConverter converter;
  converter.budget = std::max(kMinNodeBudget, text.size() * kNodesPerByte);
  return converter.Convert(root, 0);
}

Result<Value> FromJSON(std::string_view text) {
  if (Error err = CheckNesting(text)) return err;
  OrderedJson j;
  try {
    j = OrderedJson::parse(text);
  } catch (const OrderedJson::exception& e) {
    return Error::New(e.what());
  }
  return ConvertJson(j, 0);
}

Result<Value> FromJSONDocument(const OrderedJson& document) {
  return ConvertJson(document, 0);
}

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
