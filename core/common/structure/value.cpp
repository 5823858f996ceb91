#include "common/structure/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <sstream>

#include <yaml-cpp/eventhandler.h>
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

// Whether a plain scalar may be other than text: every keyword, number, infinity and NaN of the
// core schema starts with one of these characters (or is empty, which is null).
bool MayBeTyped(std::string_view s) {
  if (s.empty()) return true;
  const char c = s[0];
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == '~' || c == 't' ||
         c == 'T' || c == 'f' || c == 'F' || c == 'n' || c == 'N';
}

Value PlainScalar(const std::string& s) {
  // Most scalars of a subscription are names, hosts and passwords: they skip the dozen
  // comparisons below (a sixth of reading a large subscription went there).
  if (!MayBeTyped(s)) return Value::String(s);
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

// Builds the value straight from the YAML reader's events. Reading into yaml-cpp's node graph
// first cost more than half the time of a large subscription, most of it in allocations.
// An alias is a copy of its anchor's value, counted and nested as if written out in full.
class YamlBuilder final : public YAML::EventHandler {
 public:
  // Thrown out of the reader when the document is refused.
  struct Refused {
    Error error;
  };

  explicit YamlBuilder(size_t budget) : budget_(budget) {}

  Value Take() { return std::move(root_); }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { Leaf(Value(), anchor); }

  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                const std::string& text) override {
    const bool typed =
        tag == "?" || (tag.starts_with("tag:yaml.org,2002:") && tag != "tag:yaml.org,2002:str");
    Leaf(typed ? PlainScalar(text) : Value::String(text), anchor);
  }

  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    const auto found = anchors_.find(anchor);
    // An alias inside its own anchor would nest without end.
    if (found == anchors_.end()) throw Refused{kTooDeep};
    const Anchored& anchored = found->second;
    if (Depth() + anchored.height > kMaxDepth) throw Refused{kTooDeep};
    Spend(anchored.nodes);
    Place(anchored.value, anchored.nodes, anchored.height);
  }

  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(false, anchor);
  }
  void OnSequenceEnd() override { Close(); }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(true, anchor);
  }
  void OnMapEnd() override { Close(); }

 private:
  struct Anchored {
    Value value;
    size_t nodes = 0;
    int height = 0;
  };

  // A list or map being read.
  struct Open_ {
    bool map = false;
    YAML::anchor_t anchor = YAML::NullAnchor;
    Value::List items;
    Value::Map entries;
    std::optional<Value> key;  // a map's key waiting for its value
    size_t nodes = 1;
    int height = 0;
  };

  int Depth() const { return static_cast<int>(open_.size()); }

  void Spend(size_t nodes) {
    if (nodes > budget_) throw Refused{kTooLarge};
    budget_ -= nodes;
  }

  void Leaf(Value value, YAML::anchor_t anchor) {
    if (Depth() > kMaxDepth) throw Refused{kTooDeep};
    Spend(1);
    if (anchor != YAML::NullAnchor) anchors_[anchor] = Anchored{value, 1, 0};
    Place(std::move(value), 1, 0);
  }

  void Open(bool map, YAML::anchor_t anchor) {
    if (Depth() > kMaxDepth) throw Refused{kTooDeep};
    Spend(1);
    Open_ next;
    next.map = map;
    next.anchor = anchor;
    open_.push_back(std::move(next));
  }

  void Close() {
    Open_ done = std::move(open_.back());
    open_.pop_back();
    Value value =
        done.map ? Value::MakeMap(std::move(done.entries)) : Value::MakeList(std::move(done.items));
    if (done.anchor != YAML::NullAnchor)
      anchors_[done.anchor] = Anchored{value, done.nodes, done.height};
    Place(std::move(value), done.nodes, done.height);
  }

  // Puts a finished value into the list or map around it, or makes it the document.
  void Place(Value value, size_t nodes, int height) {
    if (open_.empty()) {
      root_ = std::move(value);
      return;
    }
    Open_& parent = open_.back();
    parent.nodes += nodes;
    parent.height = std::max(parent.height, height + 1);
    if (!parent.map) {
      parent.items.push_back(std::move(value));
    } else if (!parent.key) {
      parent.key = std::move(value);
    } else {
      parent.entries.push_back(MapEntry{std::move(*parent.key), std::move(value)});
      parent.key.reset();
    }
  }

  size_t budget_;
  std::vector<Open_> open_;
  std::map<YAML::anchor_t, Anchored> anchors_;
  Value root_;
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
  YamlBuilder builder(std::max(kMinNodeBudget, text.size() * kNodesPerByte));
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    parser.HandleNextDocument(builder);  // the first document only; none is null
  } catch (const YAML::Exception& e) {
    return Error::New(e.what());
  } catch (const YamlBuilder::Refused& refused) {
    return refused.error;
  }
  return builder.Take();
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
