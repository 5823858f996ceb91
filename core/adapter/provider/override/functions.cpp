// The plain built-in functions: arguments are evaluated to single values on the input first.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "adapter/provider/override/ast.h"
#include "adapter/provider/override/regex.h"
#include "adapter/provider/override/strings.h"

namespace tarsel::adapter::provider::override {

namespace {

// One built-in and the argument counts it accepts. The counts are a list and not a range, so
// flatten has {0, 1} and test has {1, 2}.
struct Arity {
  // A view is enough here because the names in the table are string literals, which live as long
  // as the program.
  std::string_view name;
  std::vector<size_t> counts;
};

// The result points into a static table, so it stays valid and FunctionExpr can keep it from
// construction on. Null means the name is unknown; Eval turns that into an error.
const std::vector<size_t>* AllowedCounts(std::string_view name) {
  // A new function needs a row here as well as a branch in FunctionExpr::Call. Without the row,
  // Eval rejects the name before Call is reached.
  static const std::vector<Arity> table = {
      {"not", {0}},      {"type", {0}},     {"length", {0}}, {"keys", {0}},       {"has", {1}},
      {"select", {1}},   {"all", {0}},      {"any", {0}},    {"contains", {1}},   {"join", {1}},
      {"split", {1}},    {"sort", {0}},     {"unique", {0}}, {"flatten", {0, 1}}, {"reverse", {0}},
      {"tostring", {0}}, {"tonumber", {0}}, {"upcase", {0}}, {"downcase", {0}},   {"trim", {0}},
      {"test", {1, 2}},  {"sub", {2}}};
  for (const Arity& a : table) {
    if (a.name == name) return &a.counts;
  }
  return nullptr;
}

// "[0 1]"
std::string CountsText(const std::vector<size_t>& counts) {
  std::string out = "[";
  for (size_t i = 0; i < counts.size(); ++i) {
    if (i > 0) out += " ";
    out += std::to_string(counts[i]);
  }
  return out + "]";
}

// The position is counted from one, so args[0] is reported as argument 1.
Error NotString(std::string_view name, int position) {
  return Errorf("%s argument %d must be a string", name, position);
}

// Charges the budget for the characters plus the Value that holds them, and gives up the string if
// the charge is refused.
Result<Single> Text(std::string s, Budget& budget) {
  if (Error err = budget.Bytes(s.size() + sizeof(Value))) return err;
  return Single(Value::String(std::move(s)));
}

// Results are built from clones because the input is const and belongs to the caller. The clone
// draws on the budget, so copying can fail too.
Result<Single> Copied(const Value& v, Budget& budget) {
  Result<Value> copy = Clone(v, budget);
  if (!copy) return copy.error();
  return Single(std::move(*copy));
}

// Sort ranks: null, booleans, numbers, strings, then lists, maps and opaque values.
int SortRank(const Value& v) {
  switch (KindOf(v)) {
    case Kind::Null:
      return 0;
    case Kind::Bool:
      return 1;
    case Kind::Int:
    case Kind::Float:
      return 2;
    case Kind::String:
      return 3;
    default:
      return 4;
  }
}

// Numbers share a rank, so 2 sorts before 2.5 whatever their types. Nulls, and values of the last
// rank, compare as equal among themselves.
bool SortLess(const Value& a, const Value& b) {
  const int ra = SortRank(a);
  const int rb = SortRank(b);
  if (ra != rb) return ra < rb;
  switch (ra) {
    case 1:
      // True for the pair false, true alone, which puts false first.
      return !a.AsBool() && b.AsBool();
    case 2:
      return NumberOf(a).f < NumberOf(b).f;
    case 3:
      return a.AsString() < b.AsString();
    default:
      return false;
  }
}

// Appends clones of the items to `out`, opening nested lists while depth is not zero. With depth
// 1, [1,[2,[3]]] becomes [1,2,[3]]: the inner call runs with depth 0 and copies [3] whole.
Error Flatten(const Value::List& items, int64_t depth, Value::List& out, Budget& budget) {
  for (const Value& item : items) {
    if (item.kind() == Value::Kind::List && depth != 0) {
      // A negative depth is handed down unchanged and so never reaches zero, which makes it mean
      // unlimited.
      if (Error err = Flatten(item.AsList(), depth < 0 ? depth : depth - 1, out, budget)) {
        return err;
      }
      continue;
    }
    // Checks the size that `out` would have after this item, before paying for the clone.
    if (Error err = Budget::StreamSize(out.size() + 1)) return err;
    Result<Value> copy = Clone(item, budget);
    if (!copy) return copy.error();
    out.push_back(std::move(*copy));
  }
  return {};
}

// Whether `b` is contained in `a` (see `contains`).
bool Contains(const Value& a, const Value& b, Budget& budget) {
  switch (KindOf(a)) {
    case Kind::String:
      // This is a substring search, so an empty string is contained in every string.
      return b.kind() == Value::Kind::String &&
             a.AsString().find(b.AsString()) != std::string::npos;
    case Kind::Map:
      if (KindOf(b) != Kind::Map) return false;
      // Goes through the wanted entries, so extra keys in `a` do not matter and an empty map is
      // contained in any map.
      for (const MapEntry* e : SortedEntries(b)) {
        const Value* mine = FindKey(a, e->key.AsString());
        if (mine == nullptr) return false;
        // Both tests are needed: Contains returns false for numbers, booleans and null, which
        // match by equality, while {"a":"foobar"} contains {"a":"foo"} only through the recursive
        // call.
        if (!StrictEqual(*mine, e->value, budget) && !Contains(*mine, e->value, budget)) {
          return false;
        }
      }
      return true;
    case Kind::List: {
      auto one = [&](const Value& wanted) {
        for (const Value& item : a.AsList()) {
          if (StrictEqual(item, wanted, budget) || Contains(item, wanted, budget)) return true;
        }
        return false;
      };
      // Call insists on a list for a list input, so this serves nested values: {"a":[1,2]}
      // contains {"a":1} because 1 is looked up among the items.
      if (b.kind() != Value::Kind::List) return one(b);
      // Wanted items are looked up independently, so one item can satisfy several of them and [1]
      // contains [1,1].
      for (const Value& wanted : b.AsList()) {
        if (!one(wanted)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

// Go's strconv rules for base-prefixed and decimal integers: an optional sign, then digits of
// the base only.
std::optional<int64_t> ParseInteger(std::string_view s, int base) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Takes a single sign, so "+-5" and a lone "-" both end here.
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  uint64_t magnitude = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  // The parse must reach the end of the text; "12ab" stops at the a and is refused, as is a
  // magnitude beyond 64 bits.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  if (negative) {
    // The negative range reaches one further than the positive one, so a magnitude of exactly 2^63
    // is accepted and gives INT64_MIN.
    if (magnitude > uint64_t{1} << 63) return std::nullopt;
    // Negating in unsigned arithmetic keeps 2^63 well defined, where negating it as a signed
    // number would overflow.
    return static_cast<int64_t>(0 - magnitude);
  }
  // Too large for int64_t is no final failure: ToNumber goes on to ParseFloat, so
  // "9223372036854775808" becomes a float.
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

// Underscores only between digits, or between a base prefix and a digit.
bool UnderscoresOK(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  // Holds the class of the previous character: ^ at the start, 0 for a digit, _ for an underscore
  // and ! for anything else.
  char saw = '^';
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    i = 2;
    // Counting the prefix as a digit is what allows an underscore right after it, as in "0x_1p3".
    saw = '0';
    hex = true;
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && std::isxdigit(static_cast<unsigned char>(c)) != 0)) {
      saw = '0';
    } else if (c == '_') {
      // Refuses a leading underscore, where the state is still ^, and a doubled one, where it is
      // already _.
      if (saw != '0') return false;
      saw = '_';
    } else {
      // Refuses an underscore before a point, sign or exponent letter, as in "1_.5".
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// Lowers the case of `a` alone, so `b` has to be given in lower case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == y;
         });
}

// A 64-bit float in decimal or hexadecimal ("0x1p3") notation, or inf, infinity, nan.
std::optional<double> ParseFloat(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // The words are matched before the character filter below, which would reject their letters.
  if (EqualsIgnoreCase(body, "inf") || EqualsIgnoreCase(body, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (EqualsIgnoreCase(body, "nan")) return std::nan("");
  if (body.empty()) return std::nullopt;
  const bool hex = body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  std::string text;
  text.reserve(s.size());
  bool exponent = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // strtod would also take white space, "nan(...)" and hexadecimal without an exponent.
    const bool allowed = (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                         ((c == '+' || c == '-') && (i == 0 || s[i - 1] == 'e' || s[i - 1] == 'E' ||
                                                     s[i - 1] == 'p' || s[i - 1] == 'P')) ||
                         (hex ? (std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == 'x' ||
                                 c == 'X' || c == 'p' || c == 'P')
                              : (c == 'e' || c == 'E'));
    // A sign passes at the start or straight after an exponent letter, so "1e-5" goes on and "1-5"
    // stops here.
    if (!allowed) return std::nullopt;
    if (hex ? (c == 'p' || c == 'P') : (c == 'e' || c == 'E')) exponent = true;
    // Underscores are left out because strtod would stop at them; their placement is judged on the
    // original text afterwards.
    if (c != '_') text.push_back(c);
  }
  if (hex && !exponent) return std::nullopt;
  // The lengths differ only if an underscore was dropped. "1_000" fails in ParseInteger at the
  // underscore and comes out of here as the float 1000.
  if (text.size() != s.size() && !UnderscoresOK(s)) return std::nullopt;
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // spoil the check below.
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The filter admits characters without checking their order; texts such as "1.2.3" or "1e" are
  // caught because strtod stops early.
  if (end != text.c_str() + text.size()) return std::nullopt;
  // ERANGE is also possible for tiny values. Only overflow is refused, so "1e999" fails while an
  // underflowing number keeps its rounded result.
  if (errno == ERANGE && std::isinf(v)) return std::nullopt;
  return v;
}

// Numbers pass through with their type unchanged. A string is tried as an integer first, so "3"
// stays an integer and "3.0" becomes a float.
Result<Single> ToNumber(const Value& input) {
  if (NumberOf(input).number) return Single(input);
  if (input.kind() != Value::Kind::String) {
    return Error::New("tonumber requires string or number input");
  }
  const std::string& t = input.AsString();
  auto fail = [&t] { return Errorf("cannot convert %q to number", t); };
  if (t.starts_with("0b") || t.starts_with("0B")) return fail();
  std::optional<int64_t> integer;
  // The prefix is cut off because from_chars does not accept it; "0x1F" is parsed as "1F" and
  // gives 31.
  if (t.starts_with("0x") || t.starts_with("0X")) {
    integer = ParseInteger(std::string_view(t).substr(2), 16);
  } else if (t.starts_with("0o")) {
    integer = ParseInteger(std::string_view(t).substr(2), 8);
  } else {
    integer = ParseInteger(t, 10);
  }
  if (integer) return Single(Value::Int(*integer));
  // Also reached when a prefixed integer fails: "0x1p3" stops at the p in base 16 and is then read
  // as the float 8.
  if (std::optional<double> f = ParseFloat(t)) return Single(Value::Float(*f));
  return fail();
}

}  // namespace

// Does the work that depends on the expression alone, so that repeated evaluations can reuse it.
// An unknown name or a wrong argument count is not reported here but by Eval.
FunctionExpr::FunctionExpr(std::string name, std::vector<ExprPtr> args)
    : name_(std::move(name)), args_(std::move(args)) {
  Above(args_);
  allowed_counts_ = AllowedCounts(name_);
  // Both functions take the pattern as their first argument. A literal one is compiled once here;
  // if it is malformed, Call reports the error held by the compiled object.
  if ((name_ == "test" || name_ == "sub") && !args_.empty()) {
    if (const auto* literal = dynamic_cast<const LiteralExpr*>(args_.front().get())) {
      if (literal->value().kind() == Value::Kind::String) {
        literal_pattern_ = CompiledRegex::Compile(literal->value().AsString());
      }
    }
  }
}

FunctionExpr::~FunctionExpr() = default;

// With a literal pattern the parameter is ignored. Otherwise the pattern is compiled on every call
// and must be a string, which the callers check beforehand.
std::shared_ptr<const CompiledRegex> FunctionExpr::LiteralPattern(const Value& pattern) const {
  if (literal_pattern_) return literal_pattern_;
  return CompiledRegex::Compile(pattern.AsString());
}

// Evaluates the arguments, then checks name and count, then dispatches. An error in an argument
// therefore wins over a wrong count: tostring((.a, .b)) complains about two results although
// tostring takes no argument.
Result<Single> FunctionExpr::Eval(const Value& input, Budget& budget) const {
  // Arguments without result are read as null (select alone tells them apart).
  std::vector<Value> args;
  bool selected = false;
  args.reserve(args_.size());
  for (const ExprPtr& arg : args_) {
    Result<Single> v = EvalSingle(*arg, input, budget);
    if (!v) return v.error();
    // `args` is empty only for the first argument, the condition of select. The value has to be
    // read here, before the next line moves it away.
    if (args.empty()) selected = *v && Truthy(**v);
    args.push_back(*v ? std::move(**v) : Value());
  }
  if (allowed_counts_ == nullptr) return Errorf("unsupported function %q", name_);
  const std::vector<size_t>& counts = *allowed_counts_;
  if (std::find(counts.begin(), counts.end(), args_.size()) == counts.end()) {
    return Errorf("%s expects %v arguments, got %d", name_, CountsText(counts), args_.size());
  }
  // select is answered here because Call sees a missing result as null. A condition that is false,
  // null or without result makes select produce nothing, not null.
  if (std::string_view(name_) == "select") return selected ? Copied(input, budget) : Single();
  return Call(input, args, budget);
}

// Relies on Eval having checked the count, so args[0] is read without a size check where one
// argument is mandatory. An empty Single means no result, which differs from a null value.
Result<Single> FunctionExpr::Call(const Value& x, const std::vector<Value>& args,
                                  Budget& budget) const {
  const std::string_view name = name_;
  const Kind kind = KindOf(x);
  auto is_string = [&args](size_t i) { return args[i].kind() == Value::Kind::String; };

  if (name == "not") return Single(Value::Bool(!Truthy(x)));
  if (name == "type") return Text(std::string(TypeName(x)), budget);
  if (name == "length") {
    switch (kind) {
      case Kind::Null:
        return Single(Value::Int(0));
      case Kind::String:
        // Counts bytes, not characters: a letter that takes two bytes in UTF-8 adds 2.
        return Single(Value::Int(static_cast<int64_t>(x.AsString().size())));
      case Kind::List:
        return Single(Value::Int(static_cast<int64_t>(x.AsList().size())));
      case Kind::Map:
        return Single(Value::Int(static_cast<int64_t>(SortedEntries(x).size())));
      case Kind::Bool:
      case Kind::Int:
      case Kind::Float: {
        // Booleans and numbers are measured by their displayed text, so true has length 4 and 2.5
        // has length 3.
        Result<std::optional<std::string>> text = DisplayText(x, budget);
        if (!text) return text.error();
        return Single(Value::Int(static_cast<int64_t>((*text)->size())));
      }
      default:
        return Errorf("length cannot be used with %s", TypeName(x));
    }
  }
  if (name == "keys") {
    Value::List keys;
    if (kind == Kind::List) {
      for (size_t i = 0; i < x.AsList().size(); ++i)
        keys.push_back(Value::Int(static_cast<int64_t>(i)));
    } else if (kind == Kind::Map) {
      for (const MapEntry* e : SortedEntries(x))
        keys.push_back(e->key);
    } else {
      return Errorf("%s cannot be used with %s", name, TypeName(x));
    }
    // The extra one pays for the list itself.
    if (Error err = budget.Bytes(sizeof(Value) * (keys.size() + 1))) return err;
    return Single(Value::MakeList(std::move(keys)));
  }
  if (name == "has") {
    if (kind == Kind::List) {
      const Number n = NumberOf(args[0]);
      // A list asked for something other than an integer answers false, while a map below treats a
      // non-string key as an error.
      if (!n.integer) return Single(Value::Bool(false));
      const auto size = static_cast<int64_t>(x.AsList().size());
      // Negative positions count from the end: with three items -1 becomes 2 and is found, while
      // -4 becomes -1 and is not.
      const int64_t pos = n.i < 0 ? n.i + size : n.i;
      return Single(Value::Bool(pos >= 0 && pos < size));
    }
    if (kind == Kind::Map) {
      if (!is_string(0)) return NotString(name, 1);
      return Single(Value::Bool(FindKey(x, args[0].AsString()) != nullptr));
    }
    return Single(Value::Bool(false));
  }
  if (name == "all" || name == "any") {
    if (kind != Kind::List) return Errorf("%s only supports arrays, got %s", name, TypeName(x));
    const bool want_all = name == "all";
    // Starts from the answer for an empty list, true for all and false for any, and flips at the
    // first item that decides.
    bool result = want_all;
    for (const Value& item : x.AsList()) {
      if (Truthy(item) != want_all) {
        result = !want_all;
        break;
      }
    }
    return Single(Value::Bool(result));
  }
  if (name == "contains") {
    const Value& w = args[0];
    if (kind == Kind::String) {
      if (!is_string(0)) return NotString(name, 1);
      return Single(Value::Bool(x.AsString().find(w.AsString()) != std::string::npos));
    }
    if (kind == Kind::Map) {
      if (KindOf(w) != Kind::Map) {
        return Errorf("%s cannot check contained in !!map", TypeName(w));
      }
    } else if (kind == Kind::List) {
      if (KindOf(w) != Kind::List) {
        return Errorf("%s cannot check contained in !!seq", TypeName(w));
      }
      const size_t wanted = w.AsList().size();
      // Dividing avoids an overflow in the product charged below, and the test for zero keeps the
      // division valid.
      if (wanted != 0 && x.AsList().size() > kMaxSteps / wanted) return LimitError();
      if (Error err = budget.Step(x.AsList().size() * wanted)) return err;
    } else {
      if (!IsScalar(w)) return Errorf("%s cannot check contained in %s", TypeName(w), TypeName(x));
      // The types must agree too, so an integer input does not contain the string "1".
      return Single(Value::Bool(TypeName(x) == TypeName(w) && StrictEqual(x, w, budget)));
    }
    return Single(Value::Bool(Contains(x, w, budget)));
  }
  if (name == "join") {
    if (kind != Kind::List) return Error::New("join requires array input");
    if (!is_string(0)) return NotString(name, 1);
    std::string out;
    bool first = true;
    for (const Value& item : x.AsList()) {
      // The separator is added before unprintable items are skipped, so they leave an empty place:
      // [1,null,2] joined with "," gives "1,,2".
      if (!first) out += args[0].AsString();
      first = false;
      const Kind k = KindOf(item);
      if (k == Kind::Null || k == Kind::List || k == Kind::Map) continue;
      Result<std::optional<std::string>> text = DisplayText(item, budget);
      if (!text) return text.error();
      out += **text;
      // Checked while the text grows, so that a huge join stops early instead of being built in
      // full before Text charges for it.
      if (!budget.Fits(out.size())) return LimitError();
    }
    return Text(std::move(out), budget);
  }
  if (name == "split") {
    // A null input gives no result at all; other kinds that are not strings are an error.
    if (kind == Kind::Null) return Single();
    if (kind != Kind::String) return Error::New("split requires string input");
    if (!is_string(0)) return NotString(name, 1);
    Value::List pieces;
    for (std::string& piece : SplitText(x.AsString(), args[0].AsString())) {
      if (Error err = budget.Bytes(sizeof(Value) + piece.size())) return err;
      pieces.push_back(Value::String(std::move(piece)));
    }
    return Single(Value::MakeList(std::move(pieces)));
  }
  if (name == "sort") {
    if (kind != Kind::List) {
      return Errorf("sort only supports arrays in override-expr, got %s", TypeName(x));
    }
    const auto unordered = std::count_if(x.AsList().begin(), x.AsList().end(),
                                         [](const Value& v) { return SortRank(v) == 4; });
    // A single list or map is accepted because its rank places it last without a comparison. Two
    // of them would have to be ordered against each other.
    if (unordered >= 2) {
      return Error::New("sort only supports scalar array values in override-expr");
    }
    Result<Value> copy = Clone(x, budget);
    if (!copy) return copy.error();
    if (Error err = budget.Step(copy->AsList().size())) return err;
    // Items that compare equal, such as 1 and 1.0, keep their input order because the sort is
    // stable.
    std::stable_sort(copy->AsList().begin(), copy->AsList().end(), SortLess);
    return Single(std::move(*copy));
  }
  if (name == "unique") {
    if (kind != Kind::List) return Errorf("unique only supports arrays, got %s", TypeName(x));
    // Items are compared by text, so 3 and 3.0, which both display as 3, count as duplicates and
    // the first one stays.
    std::unordered_set<std::string> seen;
    Value::List kept;
    for (const Value& item : x.AsList()) {
      std::string key;
      if (item.IsNull()) {
        key = "null";
      } else if (IsScalar(item) && KindOf(item) != Kind::Opaque) {
        Result<std::optional<std::string>> text = DisplayText(item, budget);
        if (!text) return text.error();
        key = std::move(**text);
      } else {
        Result<std::string> yaml = YAMLText(item, budget);
        if (!yaml) return yaml.error();
        // The newline keeps a list apart from a string that looks like its YAML: [1] has the key
        // "- 1" plus a newline, the string "- 1" has none.
        key = std::move(*yaml) + "\n";
      }
      // Duplicates are dropped before the clone, so they cost no copy.
      if (!seen.insert(std::move(key)).second) continue;
      Result<Value> copy = Clone(item, budget);
      if (!copy) return copy.error();
      kept.push_back(std::move(*copy));
    }
    return Single(Value::MakeList(std::move(kept)));
  }
  if (name == "flatten") {
    if (kind != Kind::List) return Errorf("flatten only supports arrays, got %s", TypeName(x));
    // Stands for unlimited depth when no argument is given. Callers cannot pass it themselves,
    // since a negative argument is refused below.
    int64_t depth = -1;
    if (!args.empty()) {
      const Number n = NumberOf(args[0]);
      if (!n.integer || n.i < 0) return Error::New("flatten depth must be a non-negative integer");
      depth = n.i;
    }
    Value::List out;
    if (Error err = Flatten(x.AsList(), depth, out, budget)) return err;
    return Single(Value::MakeList(std::move(out)));
  }
  if (name == "reverse") {
    if (kind != Kind::List) return Errorf("reverse only supports arrays, got %s", TypeName(x));
    Result<Value> copy = Clone(x, budget);
    if (!copy) return copy.error();
    std::reverse(copy->AsList().begin(), copy->AsList().end());
    return Single(std::move(*copy));
  }
  if (name == "tostring") {
    // A string is copied as it stands; the other kinds are written as YAML.
    if (kind == Kind::String) return Copied(x, budget);
    Result<std::string> yaml = YAMLText(x, budget);
    if (!yaml) return yaml.error();
    return Single(Value::String(std::move(*yaml)));
  }
  if (name == "tonumber") return ToNumber(x);
  if (name == "upcase" || name == "downcase" || name == "trim") {
    if (kind != Kind::String) return Errorf("%s requires string input", name);
    if (name == "trim") return Text(std::string(TrimText(x.AsString())), budget);
    return Text(name == "upcase" ? UpperText(x.AsString()) : LowerText(x.AsString()), budget);
  }
  if (name == "test") {
    if (args.size() == 2) {
      if (!is_string(1)) return NotString(name, 2);
      const std::string& options = args[1].AsString();
      // Accepts an empty text or a run of g. The option has no effect on the result, which is just
      // whether a match exists.
      if (options.find_first_not_of('g') != std::string::npos) {
        return Errorf("unsupported test options %q", options);
      }
    }
    if (kind != Kind::String) return Errorf("%s requires string input", name);
    // Has to come before LiteralPattern, which may read the argument as a string.
    if (!is_string(0)) return NotString(name, 1);
    const std::shared_ptr<const CompiledRegex> re = LiteralPattern(args[0]);
    if (re->error()) return re->error();
    if (Error err = budget.Step()) return err;
    return Single(Value::Bool(re->Test(x.AsString())));
  }
  if (name == "sub") {
    if (kind != Kind::String) return Errorf("%s requires string input", name);
    if (!is_string(0)) return NotString(name, 1);
    const std::shared_ptr<const CompiledRegex> re = LiteralPattern(args[0]);
    if (re->error()) return re->error();
    // Comes after the pattern check, so a malformed pattern is reported ahead of a replacement of
    // the wrong type.
    if (!is_string(1)) return NotString(name, 2);
    Result<std::string> replaced = re->ReplaceAll(x.AsString(), args[1].AsString(), budget);
    if (!replaced) return replaced.error();
    return Single(Value::String(std::move(*replaced)));
  }
  // Reached by a name that has a row in the table but no branch above.
  return Errorf("unsupported function %q", name);
}

}  // namespace tarsel::adapter::provider::override
