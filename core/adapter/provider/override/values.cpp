/*
 * Classifies values of the engine's tree into kinds and builds the display, YAML, copy, comparison
 * and merge operations on that classification. Text and copies are charged to the caller's Budget,
 * and failures such as an exhausted budget or too deep nesting travel back as errors through each
 * level of recursion. Map operations share one rule for repeated keys: the last entry counts,
 * which FindKey gets by searching backwards and SortedEntries by a stable sort. Strict equality,
 * YAML output and merging all take their map entries from SortedEntries, so entry order in the
 * source does not affect how mappings compare.
 */
#include "adapter/provider/override/values.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <yaml-cpp/yaml.h>
#include <nlohmann/json.hpp>

#include "common/structure/core_schema.h"

namespace tarsel::adapter::provider::override {

namespace {
using VKind = Value::Kind;
}  // namespace

// A map has to be scanned key by key, so the cost grows with its size and callers that only need
// list or map should ask v.kind() instead. An empty map has no offending key and is Kind::Map.
// Signed and unsigned integers share Kind::Int, so code that then reads the number must still look
// at v.kind(), as IntegersEqual does.
Kind KindOf(const Value& v) {
  switch (v.kind()) {
    case VKind::Null:
      return Kind::Null;
    case VKind::Bool:
      return Kind::Bool;
    case VKind::Int:
    case VKind::Uint:
      return Kind::Int;
    case VKind::Float:
      return Kind::Float;
    case VKind::String:
      return Kind::String;
    case VKind::List:
      return Kind::List;
    case VKind::Map:
      for (const MapEntry& e : v.AsMap()) {
        if (e.key.kind() != VKind::String) return Kind::Opaque;
      }
      return Kind::Map;
  }
  return Kind::Opaque;
}

// The views point at string literals and stay valid after `v` is gone.
std::string_view TypeName(const Value& v) {
  switch (KindOf(v)) {
    case Kind::Null:
      return "!!null";
    case Kind::Bool:
      return "!!bool";
    case Kind::Int:
      return "!!int";
    case Kind::Float:
      return "!!float";
    case Kind::String:
      return "!!str";
    case Kind::List:
      return "!!seq";
    case Kind::Map:
      return "!!map";
    case Kind::Opaque:
      break;
  }
  return "!!opaque";
}

// Only null and false are falsy: 0, "" and empty lists or maps count as true.
bool Truthy(const Value& v) {
  if (v.IsNull()) return false;
  if (v.kind() == VKind::Bool) return v.AsBool();
  return true;
}

bool IsScalar(const Value& v) {
  switch (v.kind()) {
    case VKind::List:
    case VKind::Map:
      return false;
    default:
      return true;
  }
}

// A value that is no number gives the default Number, so callers test `number` before using the
// other fields. A float leaves `i` at 0.
Number NumberOf(const Value& v) {
  Number n;
  switch (v.kind()) {
    case VKind::Int:
      n.number = n.integer = true;
      n.i = v.AsInt();
      n.f = static_cast<double>(n.i);
      break;
    case VKind::Uint: {
      n.number = n.integer = true;
      const uint64_t u = v.AsUint();
      n.i = u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
      // Taken from the unsigned value and not from the saturated `i`, so integers above INT64_MAX
      // keep their magnitude in `f`.
      n.f = static_cast<double>(u);
      break;
    }
    case VKind::Float:
      n.number = true;
      n.f = v.AsFloat();
      break;
    default:
      break;
  }
  return n;
}

// Takes the digits and exponent from the scientific form and lays them out again. 1234.5 arrives
// as "1.2345e+03": the digits are "12345", exponent 3 means four integer digits, and the result is
// "1234.5". Whole numbers in the plain range have no decimal point, so 2.0 gives "2".
std::string FormatFloat(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  // to_chars gives the shortest digits that read back to the same double; its general format
  // switches to exponents at other thresholds, so the layout is ours.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  std::string out;
  if (s.front() == '-') {
    out.push_back('-');
    s.remove_prefix(1);
  }
  const size_t e = s.find('e');
  const std::string_view mantissa = s.substr(0, e);
  std::string_view exp_text = s.substr(e + 1);
  const bool exp_negative = exp_text.front() == '-';
  // Drops the sign, which to_chars writes in either direction; from_chars would not accept a
  // leading '+'.
  exp_text.remove_prefix(1);
  int exp = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  if (exp_negative) exp = -exp;
  if (exp < -4 || exp >= 6) {
    out.append(mantissa);
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    const int magnitude = exp < 0 ? -exp : exp;
    // Pads the exponent to at least two digits, as in 1e+06.
    if (magnitude < 10) out.push_back('0');
    out += std::to_string(magnitude);
    return out;
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  if (exp < 0) {
    // The first digit sits at place -exp after the point, so -exp - 1 zeros go before it: 1.5e-04
    // gives "0." then "000" then "15".
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  const size_t int_digits = static_cast<size_t>(exp) + 1;
  if (digits.size() <= int_digits) {
    out += digits;
    // Fills the places between the last digit and the point: 1e+05 has one digit but needs six, so
    // five zeros follow.
    out.append(int_digits - digits.size(), '0');
  } else {
    out.append(digits, 0, int_digits);
    out.push_back('.');
    out.append(digits, int_digits);
  }
  return out;
}

namespace {

// Display text of a boolean, number or string.
std::optional<std::string> ScalarDisplay(const Value& v) {
  switch (v.kind()) {
    case VKind::Bool:
      return std::string(v.AsBool() ? "true" : "false");
    case VKind::Int:
      return std::to_string(v.AsInt());
    case VKind::Uint:
      return std::to_string(v.AsUint());
    case VKind::Float:
      return FormatFloat(v.AsFloat());
    case VKind::String:
      return v.AsString();
    default:
      return std::nullopt;
  }
}

// Base 10 also takes '_', which YAML 1.1 allows between digits, so "1_000" counts as a number.
// Empty text is refused, which keeps a lone sign from counting as digits.
bool AllDigits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = base == 16  ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                    : base == 8 ? (c >= '0' && c <= '7')
                    : base == 2 ? (c == '0' || c == '1')
                                : ((c >= '0' && c <= '9') || c == '_');
    if (!ok) return false;
  }
  return true;
}

// Whether a plain scalar with this text would be read back as something other than a string,
// by the engine's reader (YAML 1.2 core schema) or by a YAML 1.1 reader.
bool ReadsAsOtherKind(std::string_view s) {
  static constexpr std::string_view kWords[] = {
      "true", "True", "TRUE", "false", "False", "FALSE", "null", "Null", "NULL",
      "~",    "yes",  "Yes",  "YES",   "no",    "No",    "NO",   "on",   "On",
      "ON",   "off",  "Off",  "OFF",   "y",     "Y",     "n",    "N",    "="};
  // An empty plain scalar reads back as null. A needless match in this function costs only a pair
  // of quotes, since a quoted scalar still reads back as the same string; a missed one would
  // change the value's kind.
  if (s.empty()) return true;
  if (std::find(std::begin(kWords), std::end(kWords), s) != std::end(kWords)) return true;
  std::string_view body = s;
  if (body.front() == '-' || body.front() == '+') body.remove_prefix(1);
  if (body == ".inf" || body == ".Inf" || body == ".INF") return true;
  // Compared with the sign still in place, because YAML has signed infinities but no signed NaN.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  if (body.size() > 2 && body[0] == '0') {
    const char p = body[1];
    if ((p == 'x' || p == 'X') && AllDigits(body.substr(2), 16)) return true;
    if ((p == 'o' || p == 'O') && AllDigits(body.substr(2), 8)) return true;
    if ((p == 'b' || p == 'B') && AllDigits(body.substr(2), 2)) return true;
  }
  return AllDigits(body, 10) || common::structure::IsFloatText(s, /*digit_separators=*/true);
}

// Expects a scalar: the default branch dereferences ScalarDisplay, which has no text for lists and
// maps. Null, which has none either, is handled on its own above it.
Result<std::string> ScalarYAML(const Value& v) {
  switch (v.kind()) {
    case VKind::Null:
      return std::string("null");
    case VKind::Float: {
      const double f = v.AsFloat();
      if (std::isnan(f)) return std::string(".nan");
      if (std::isinf(f)) return std::string(f > 0 ? ".inf" : "-.inf");
      return FormatFloat(f);
    }
    case VKind::String: {
      // The emitter quotes what YAML cannot hold plainly; texts it would leave plain although
      // they read back as numbers, booleans or null are quoted here.
      YAML::Emitter emitter;
      if (ReadsAsOtherKind(v.AsString())) emitter << YAML::DoubleQuoted;
      emitter << v.AsString();
      if (!emitter.good()) return Error::New(emitter.GetLastError());
      return std::string(emitter.c_str(), emitter.size());
    }
    default:
      return *ScalarDisplay(v);
  }
}

// Empty lists and maps are not blocks because they are written inline as "[]" and "{}".
bool IsBlock(const Value& v) {
  return (v.kind() == VKind::List && !v.AsList().empty()) ||
         (v.kind() == VKind::Map && !v.AsMap().empty());
}

// Appends to one string owned by the caller, which must outlive the writer. Write recurses through
// lists and maps, and on an error the string is left partly written.
class YAMLWriter {
 public:
  explicit YAMLWriter(std::string& out) : out_(out) {}

  // Writes `v` from the current position; its later lines start at column `indent`.
  Error Write(const Value& v, size_t indent) {
    // Tested at each value, so a large tree stops while it is being built and not only when
    // YAMLText charges the finished text.
    if (out_.size() > kMaxBuiltBytes) return LimitError();
    if (v.kind() == VKind::List) {
      if (v.AsList().empty()) {
        out_ += "[]";
        return {};
      }
      bool first = true;
      for (const Value& item : v.AsList()) {
        if (!first) NewLine(indent);
        first = false;
        // The wide marker is four characters, so the first line of a nested block starts in the
        // same column as its later lines at indent + 4. [[1, 2]] becomes "-   - 1", then "- 2"
        // indented by four spaces.
        out_ += IsBlock(item) ? "-   " : "- ";
        if (Error err = Write(item, indent + 4)) return err;
      }
      return {};
    }
    if (v.kind() == VKind::Map) {
      if (v.AsMap().empty()) {
        out_ += "{}";
        return {};
      }
      std::vector<const MapEntry*> entries;
      // An opaque map keeps its own entry order, since SortedEntries would leave out the keys that
      // are not strings.
      if (KindOf(v) == Kind::Map) {
        entries = SortedEntries(v);
      } else {
        for (const MapEntry& e : v.AsMap())
          entries.push_back(&e);
      }
      bool first = true;
      for (const MapEntry* e : entries) {
        if (!first) NewLine(indent);
        first = false;
        if (Error err = WriteKey(e->key)) return err;
        out_ += ":";
        if (IsBlock(e->value)) {
          // A block under a key starts on its own line: {a: {b: 1}} gives "a:" and then "b: 1"
          // indented by four.
          NewLine(indent + 4);
          if (Error err = Write(e->value, indent + 4)) return err;
        } else {
          out_ += " ";
          if (Error err = Write(e->value, indent + 4)) return err;
        }
      }
      return {};
    }
    Result<std::string> scalar = ScalarYAML(v);
    if (!scalar) return scalar.error();
    out_ += *scalar;
    return {};
  }

 private:
  void NewLine(size_t indent) {
    out_.push_back('\n');
    out_.append(indent, ' ');
  }

  // Keys of opaque maps may be lists or maps: those are written in flow form.
  Error WriteKey(const Value& key) {
    if (IsScalar(key)) {
      Result<std::string> scalar = ScalarYAML(key);
      if (!scalar) return scalar.error();
      out_ += *scalar;
      return {};
    }
    out_ += common::structure::ToJSON(key).dump();
    return {};
  }

  std::string& out_;
};

// `room` counts the levels still allowed, including the one `v` itself takes: a scalar or an empty
// list fits in 1, while [1] needs 2. The descent stops once the room is used up, so it recurses no
// further than the limit, however deep the value is.
bool Deeper(const Value& v, int room) {
  if (room <= 0) return true;
  if (v.kind() == VKind::List) {
    for (const Value& item : v.AsList()) {
      if (Deeper(item, room - 1)) return true;
    }
  } else if (v.kind() == VKind::Map) {
    for (const MapEntry& e : v.AsMap()) {
      if (Deeper(e.key, room - 1) || Deeper(e.value, room - 1)) return true;
    }
  }
  return false;
}

// Charges the budget before copying each node, so an oversized list or map is refused before its
// storage is reserved. The charge for a container's slots comes on top of what its children charge
// for themselves. `depth` is the level of `v`, so a value with exactly kMaxNesting levels still
// passes.
Result<Value> CloneAt(const Value& v, Budget& budget, int depth) {
  if (depth > kMaxNesting) return NestingError();
  switch (v.kind()) {
    case VKind::String:
      if (Error err = budget.Bytes(sizeof(Value) + v.AsString().size())) return err;
      return v;
    case VKind::List: {
      const Value::List& items = v.AsList();
      if (Error err = budget.Bytes(sizeof(Value) * (items.size() + 1))) return err;
      Value::List copy;
      copy.reserve(items.size());
      for (const Value& item : items) {
        Result<Value> c = CloneAt(item, budget, depth + 1);
        if (!c) return c.error();
        copy.push_back(std::move(*c));
      }
      return Value::MakeList(std::move(copy));
    }
    case VKind::Map: {
      const Value::Map& entries = v.AsMap();
      if (Error err = budget.Bytes(sizeof(MapEntry) * entries.size() + sizeof(Value))) return err;
      Value::Map copy;
      copy.reserve(entries.size());
      for (const MapEntry& e : entries) {
        Result<Value> k = CloneAt(e.key, budget, depth + 1);
        if (!k) return k.error();
        Result<Value> c = CloneAt(e.value, budget, depth + 1);
        if (!c) return c.error();
        copy.push_back(MapEntry{std::move(*k), std::move(*c)});
      }
      return Value::MakeMap(std::move(copy));
    }
    default:
      if (Error err = budget.Bytes(sizeof(Value))) return err;
      return v;
  }
}

// Both values must be of the integer kind. After the two same-type cases one side is Int and the
// other Uint, and `s` and `u` pick them out in either order.
bool IntegersEqual(const Value& a, const Value& b) {
  if (a.kind() == VKind::Int && b.kind() == VKind::Int) return a.AsInt() == b.AsInt();
  if (a.kind() == VKind::Uint && b.kind() == VKind::Uint) return a.AsUint() == b.AsUint();
  const Value& s = a.kind() == VKind::Int ? a : b;
  const Value& u = a.kind() == VKind::Int ? b : a;
  // The sign is tested first because the cast would turn -1 into the largest unsigned value and
  // make the two equal.
  return s.AsInt() >= 0 && static_cast<uint64_t>(s.AsInt()) == u.AsUint();
}

}  // namespace

// Opaque values are charged inside YAMLText and scalars here, so neither is paid for twice. Null,
// lists and mappings give a successful result holding nullopt, which callers must keep apart from
// an error.
Result<std::optional<std::string>> DisplayText(const Value& v, Budget& budget) {
  if (KindOf(v) == Kind::Opaque) {
    Result<std::string> text = YAMLText(v, budget);
    if (!text) return text.error();
    return std::optional<std::string>(std::move(*text));
  }
  std::optional<std::string> text = ScalarDisplay(v);
  if (text) {
    if (Error err = budget.Bytes(text->size())) return err;
  }
  return text;
}

Result<std::string> YAMLText(const Value& v, Budget& budget) {
  std::string out;
  YAMLWriter writer(out);
  if (Error err = writer.Write(v, 0)) return err;
  if (Error err = budget.Bytes(out.size())) return err;
  return out;
}

Result<Value> Clone(const Value& v, Budget& budget) {
  // The top value is level 1, the same counting as in CheckDepth.
  return CloneAt(v, budget, 1);
}

Error CheckDepth(const Value& v, int room) {
  return Deeper(v, room) ? NestingError() : Error();
}

// Kinds are compared first, so 1 and 1.0 differ while a signed and an unsigned 1 can still be
// equal.
bool StrictEqual(const Value& a, const Value& b, Budget& budget) {
  const Kind ka = KindOf(a);
  if (ka != KindOf(b)) return false;
  switch (ka) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.AsBool() == b.AsBool();
    case Kind::Int:
      return IntegersEqual(a, b);
    case Kind::Float:
      return a.AsFloat() == b.AsFloat();
    case Kind::String:
      return a.AsString() == b.AsString();
    case Kind::List: {
      const Value::List& x = a.AsList();
      const Value::List& y = b.AsList();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!StrictEqual(x[i], y[i], budget)) return false;
      }
      return true;
    }
    case Kind::Map: {
      // Pairing sorted entries makes the order of keys irrelevant: {a: 1, b: 2} equals {b: 2, a:
      // 1}. Sizes are compared after repeated keys have been reduced to one.
      const std::vector<const MapEntry*> x = SortedEntries(a);
      const std::vector<const MapEntry*> y = SortedEntries(b);
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (x[i]->key.AsString() != y[i]->key.AsString()) return false;
        if (!StrictEqual(x[i]->value, y[i]->value, budget)) return false;
      }
      return true;
    }
    case Kind::Opaque:
      // SortedEntries drops keys that are not strings, so opaque maps are left to the equality of
      // Value itself.
      return a == b;
  }
  return false;
}

// Looser than StrictEqual between scalars of different kinds, stricter for containers: a list or
// map equals nothing, not even itself. Null equals only null. 1 and 1.0 differ, but "1" equals 1
// because a mixed pair is compared by display text.
bool OperatorEqual(const Value& a, const Value& b) {
  if (!IsScalar(a) || !IsScalar(b)) return false;
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  const Number x = NumberOf(a);
  const Number y = NumberOf(b);
  if (x.number && y.number) {
    if (x.integer != y.integer) return false;
    return x.integer ? IntegersEqual(a, b) : x.f == y.f;
  }
  if (a.kind() == VKind::String && b.kind() == VKind::String) return a.AsString() == b.AsString();
  // Null and containers were ruled out above, so both sides have a display text to dereference.
  return *ScalarDisplay(a) == *ScalarDisplay(b);
}

// Numbers meet in their double view, so integers and floats can be ordered against each other; 1
// and 1.0 give 0 here although both equality functions tell them apart. Any other mix of types is
// an error, not an order.
Result<int> Compare(const Value& a, const Value& b) {
  const Number x = NumberOf(a);
  if (x.number) {
    const Number y = NumberOf(b);
    if (!y.number) return Errorf("cannot compare number and %s", TypeName(b));
    if (x.f < y.f) return -1;
    if (x.f > y.f) return 1;
    return 0;
  }
  if (a.kind() == VKind::String && b.kind() == VKind::String) {
    const int c = a.AsString().compare(b.AsString());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return Errorf("cannot compare %s and %s", TypeName(a), TypeName(b));
}

// Returns nullptr both for a missing key and for a value that is no map. The pointer leads into
// the map's own storage, so adding or removing entries can invalidate it. Opaque maps are searched
// too, passing over their keys that are not strings.
const Value* FindKey(const Value& map, std::string_view key) {
  if (map.kind() != VKind::Map) return nullptr;
  const Value::Map& entries = map.AsMap();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->key.kind() == VKind::String && it->key.AsString() == key) return &it->value;
  }
  return nullptr;
}

Value* FindKey(Value& map, std::string_view key) {
  // Casting const away is sound because `map` came in as a mutable reference; the search itself
  // stays in one place.
  return const_cast<Value*>(FindKey(static_cast<const Value&>(map), key));
}

void SetKey(Value& map, std::string_view key, Value value) {
  // The old value is discarded here, before `key` is read, so `key` must not view text that
  // belongs to `map`.
  if (map.kind() != VKind::Map) map = Value::MakeMap();
  Value::Map& entries = map.AsMap();
  auto is_key = [key](const MapEntry& e) {
    return e.key.kind() == VKind::String && e.key.AsString() == key;
  };
  auto last = std::find_if(entries.rbegin(), entries.rend(), is_key);
  if (last == entries.rend()) {
    entries.push_back(MapEntry{Value::String(std::string(key)), std::move(value)});
    return;
  }
  last->value = std::move(value);
  // A repeated key (possible in a document) keeps only the entry just written.
  const auto keep = std::prev(last.base());
  for (auto it = entries.begin(); it != keep;) {
    if (is_key(*it)) {
      it = entries.erase(it);
    } else {
      ++it;
    }
  }
}

// The pointers refer to entries of `map` and hold only while it lives and its entries stay in
// place. A value that is no map gives an empty list.
std::vector<const MapEntry*> SortedEntries(const Value& map) {
  std::vector<const MapEntry*> out;
  if (map.kind() != VKind::Map) return out;
  out.reserve(map.AsMap().size());
  for (const MapEntry& e : map.AsMap()) {
    if (e.key.kind() == VKind::String) out.push_back(&e);
  }
  // The sort must be stable: it keeps repeats of a key in document order, so the last of each run
  // is the one that lookups find.
  std::stable_sort(out.begin(), out.end(), [](const MapEntry* a, const MapEntry* b) {
    return a->key.AsString() < b->key.AsString();
  });
  // Of a repeated key the last entry counts, as in lookups.
  std::vector<const MapEntry*> unique;
  unique.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    // Skips an entry when the next one has the same key: b, a (first), a (second) sorts to both a
    // entries and b, and leaves the second a and b.
    if (i + 1 < out.size() && out[i + 1]->key.AsString() == out[i]->key.AsString()) continue;
    unique.push_back(out[i]);
  }
  return unique;
}

// Works on a clone, so `base` and `overlay` stay unchanged. Merging {a: {y: 3}, b: 4} into {a: {x:
// 1, y: 2}} gives {a: {x: 1, y: 3}, b: 4}. Overlay keys that are not strings are skipped, and an
// overlay that is no map leaves a plain copy of the base.
Result<Value> MergeMaps(const Value& base, const Value& overlay, Budget& budget) {
  Result<Value> result = Clone(base, budget);
  if (!result) return result;
  for (const MapEntry* e : SortedEntries(overlay)) {
    const std::string& key = e->key.AsString();
    Value* current = FindKey(*result, key);
    // Both sides must be mappings to be merged; an opaque map on either side is replaced as a
    // whole, like a scalar or list.
    if (current != nullptr && KindOf(*current) == Kind::Map && KindOf(e->value) == Kind::Map) {
      // The recursion clones the nested map once more, so its bytes are charged again at each
      // merged level.
      Result<Value> merged = MergeMaps(*current, e->value, budget);
      if (!merged) return merged;
      *current = std::move(*merged);
    } else {
      Result<Value> copy = Clone(e->value, budget);
      if (!copy) return copy;
      SetKey(*result, key, std::move(*copy));
    }
  }
  return result;
}

}  // namespace tarsel::adapter::provider::override
