#pragma once
// The values override expressions work on: the engine's value tree (common/structure) read as
// seven kinds plus an opaque one. A map whose keys are all texts is a mapping; a map with any
// other key is opaque (carried along, truthy, refused by every operation that needs a kind).
// Integers above the signed 64-bit range (YAML's unsigned ones) are of the integer kind.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/provider/override/limits.h"
#include "common/errors/result.h"
#include "common/structure/value.h"

namespace tarsel::adapter::provider::override {

using common::structure::MapEntry;
using common::structure::Value;

// All results of an expression for one input.
using Stream = std::vector<Value>;
// One result, or none (the no-match marker).
using Single = std::optional<Value>;

enum class Kind { Null, Bool, Int, Float, String, List, Map, Opaque };

Kind KindOf(const Value& v);
// "!!null", "!!bool", "!!int", "!!float", "!!str", "!!seq", "!!map"; "!!opaque" for maps with
// keys that are not texts.
std::string_view TypeName(const Value& v);
bool Truthy(const Value& v);
bool IsScalar(const Value& v);  // null, boolean, string or number

// The number view: integers and floats; `integer` tells the kind. `i` is the integer's value,
// saturated to the signed range for unsigned integers above it.
struct Number {
  bool number = false;
  bool integer = false;
  int64_t i = 0;
  double f = 0;
};
Number NumberOf(const Value& v);

// A float as the engine displays it: shortest digits, plain between 1e-4 and 1e6, exponent
// form elsewhere (1e+06, 1.5e-07); "+Inf", "-Inf", "NaN".
std::string FormatFloat(double f);
// Display text of a boolean, number or string (a string is itself); opaque values give their
// YAML text; nullopt for null, lists and maps.
Result<std::optional<std::string>> DisplayText(const Value& v, Budget& budget);
// The value as one YAML document (block style, four-space indentation) without a final line
// break.
Result<std::string> YAMLText(const Value& v, Budget& budget);

// A deep copy, charged to the budget; fails beyond kMaxNesting levels.
Result<Value> Clone(const Value& v, Budget& budget);
// Fails when `v` nests deeper than `room` levels (a scalar is one level).
Error CheckDepth(const Value& v, int room = kMaxNesting);

// Strict equality: same kind and deep-equal; an integer never equals a float, NaN nothing.
bool StrictEqual(const Value& a, const Value& b, Budget& budget);
// Operator equality of "==" and "!=".
bool OperatorEqual(const Value& a, const Value& b);
// Ordering of numbers by value and of strings byte-wise: -1, 0 or 1.
Result<int> Compare(const Value& a, const Value& b);

// Mapping helpers (a mapping's keys are texts). Lookups find the last entry of a key.
const Value* FindKey(const Value& map, std::string_view key);
Value* FindKey(Value& map, std::string_view key);
// Sets a key, replacing its value in place (and dropping repeats of the key) or appending;
// a value that is no map becomes one first.
void SetKey(Value& map, std::string_view key, Value value);
// The entries in ascending byte-wise key order, one per key (the last of repeats).
std::vector<const MapEntry*> SortedEntries(const Value& map);

// Deep merge: maps under the same key merge, everything else is replaced by the overlay's.
Result<Value> MergeMaps(const Value& base, const Value& overlay, Budget& budget);

}  // namespace tarsel::adapter::provider::override
