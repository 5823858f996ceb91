// The two-operand operators: the rows for strings, lists and maps first, then numbers.
#include <algorithm>
#include <cmath>

#include "adapter/provider/override/ast.h"
#include "adapter/provider/override/strings.h"

namespace tarsel::adapter::provider::override {

namespace {

// The count itself may reach this value. The size of the result is bounded separately by the
// budget.
constexpr int64_t kMaxRepeat = 10'000'000;

bool IsBoolOrNumber(const Value& v) {
  return v.kind() == Value::Kind::Bool || NumberOf(v).number;
}

// The text already exists when it is charged, so a caller that could build a huge one has to ask
// Budget::Fits first, as Repeat does.
Result<Value> TextValue(std::string s, Budget& budget) {
  if (Error err = budget.Bytes(s.size())) return err;
  return Value::String(std::move(s));
}

// The last row of the arithmetic operators, reached once no string, list or map rule applied. Two
// integers stay integers except under "/", and one float operand makes the result a float.
Result<Value> Numbers(std::string_view op, const Value& l, const Value& r) {
  const Number x = NumberOf(l);
  const Number y = NumberOf(r);
  if (!x.number || !y.number) {
    return Errorf("operator %s cannot be used with %s and %s", op, TypeName(l), TypeName(r));
  }
  // Division comes before the integer branch, so it gives a float even for two integers: 7 / 2 is
  // 3.5.
  if (op == "/") return Value::Float(x.f / y.f);
  if (x.integer && y.integer) {
    // Exact in 64 bits with two's-complement wrap; a route through doubles would lose
    // precision above 2^53.
    const auto a = static_cast<uint64_t>(x.i);
    const auto b = static_cast<uint64_t>(y.i);
    if (op == "+") return Value::Int(static_cast<int64_t>(a + b));
    if (op == "-") return Value::Int(static_cast<int64_t>(a - b));
    if (op == "*") return Value::Int(static_cast<int64_t>(a * b));
    if (op == "%") {
      if (y.i == 0) return Error::New("cannot modulo by zero");
      // INT64_MIN % -1 traps; every remainder by -1 is 0.
      if (y.i == -1) return Value::Int(0);
      // The remainder takes the sign of the dividend: -7 % 3 is -1.
      return Value::Int(x.i % y.i);
    }
  } else {
    if (op == "+") return Value::Float(x.f + y.f);
    if (op == "-") return Value::Float(x.f - y.f);
    if (op == "*") return Value::Float(x.f * y.f);
    if (op == "%") return Value::Float(std::fmod(x.f, y.f));
  }
  return Errorf("unsupported numeric operator %q", op);
}

Result<Value> Repeat(const std::string& text, const Value& count, Budget& budget) {
  const Number n = NumberOf(count);
  if (!n.integer || n.i < 0) return Error::New("string multiplier must be a non-negative integer");
  // Checked before the product below, so the size is computed from a bounded count.
  if (n.i > kMaxRepeat) return Error::New("string multiplier cannot exceed 10 million");
  const size_t size = text.size() * static_cast<size_t>(n.i);
  // Asked before reserve, so an oversized result fails without being allocated.
  if (!budget.Fits(size)) return LimitError();
  std::string out;
  out.reserve(size);
  // Without this test a count of 0 would return the text once. For "ab" * 3 the size is 6, and the
  // text grows from 2 to 4 to 6 bytes, the last copy being cut to what is still needed.
  if (size > 0) out = text;
  // Doubling: a few large copies instead of millions of small ones.
  while (out.size() < size)
    out.append(out, 0, std::min(out.size(), size - out.size()));
  return TextValue(std::move(out), budget);
}

// The left operand picks the rule. Null on the left yields the right operand, a string takes the
// display text of a scalar, a list takes items, and a mapping takes only another mapping. Results
// are built from clones, so the operands stay unchanged.
Result<Value> Add(const Value& l, const Value& r, Budget& budget) {
  if (l.IsNull()) return Clone(r, budget);
  const Kind lk = KindOf(l);
  if (lk == Kind::String) {
    if (r.IsNull()) return Clone(l, budget);
    if (!IsScalar(r)) return Errorf("cannot add string and %s", TypeName(r));
    // Null and collections are ruled out by now, and the double dereference below relies on that.
    Result<std::optional<std::string>> text = DisplayText(r, budget);
    if (!text) return text.error();
    return TextValue(l.AsString() + **text, budget);
  }
  if (lk == Kind::List) {
    Result<Value> out = Clone(l, budget);
    if (!out || r.IsNull()) return out;
    Value::List& items = out->AsList();
    // A list on the right is spliced in item by item: [1] + [2, 3] is [1, 2, 3]. Its items stay at
    // the level they had.
    if (r.kind() == Value::Kind::List) {
      for (const Value& item : r.AsList()) {
        Result<Value> copy = Clone(item, budget);
        if (!copy) return copy;
        items.push_back(std::move(*copy));
      }
      return out;
    }
    Result<Value> copy = Clone(r, budget);
    if (!copy) return copy;
    items.push_back(std::move(*copy));
    // The appended value now sits one level deeper than before, so the result can be too deep
    // although both operands were within the limit.
    if (Error err = CheckDepth(*out)) return err;
    return out;
  }
  if (lk == Kind::Map) {
    if (KindOf(r) != Kind::Map) return Errorf("cannot add mapping and %s", TypeName(r));
    Result<Value> out = Clone(l, budget);
    if (!out) return out;
    for (const MapEntry* e : SortedEntries(r)) {
      Result<Value> copy = Clone(e->value, budget);
      if (!copy) return copy;
      SetKey(*out, e->key.AsString(), std::move(*copy));
    }
    return out;
  }
  // The mirror of the string rule above: 1 + "a" is "1a".
  if (IsBoolOrNumber(l) && r.kind() == Value::Kind::String) {
    Result<std::optional<std::string>> text = DisplayText(l, budget);
    if (!text) return text.error();
    return TextValue(**text + r.AsString(), budget);
  }
  return Numbers("+", l, r);
}

// For lists, drops every left item that equals some right item: [1, 2, 1] - [1] is [2]. Null on
// the left returns the right operand as it is, without negating it.
Result<Value> Subtract(const Value& l, const Value& r, Budget& budget) {
  if (l.IsNull()) return Clone(r, budget);
  if (l.kind() == Value::Kind::List) {
    if (r.kind() != Value::Kind::List) {
      return Errorf("%s cannot be subtracted from !!seq", TypeName(r));
    }
    const Value::List& left = l.AsList();
    const Value::List& right = r.AsList();
    // Dividing instead of multiplying avoids overflow in the product, and the test for an empty
    // left list avoids dividing by zero.
    if (left.size() != 0 && right.size() > kMaxSteps / left.size()) return LimitError();
    // The whole product is charged up front, even if the inner loop later stops early.
    if (Error err = budget.Step(left.size() * right.size())) return err;
    Value::List kept;
    for (const Value& item : left) {
      bool found = false;
      for (const Value& other : right) {
        if (StrictEqual(item, other, budget)) {
          found = true;
          break;
        }
      }
      if (found) continue;
      Result<Value> copy = Clone(item, budget);
      if (!copy) return copy;
      kept.push_back(std::move(*copy));
    }
    return Value::MakeList(std::move(kept));
  }
  return Numbers("-", l, r);
}

// The order of the rules matters: null is settled first, then mappings are merged, then of two
// lists the right one replaces the left. A string on either side is repeated, so 3 * "ab" equals
// "ab" * 3.
Result<Value> Multiply(const Value& l, const Value& r, Budget& budget) {
  if (r.IsNull()) return Clone(l, budget);
  const Kind lk = KindOf(l);
  const Kind rk = KindOf(r);
  if (l.IsNull() && (rk == Kind::List || rk == Kind::Map)) return Clone(r, budget);
  if (lk == Kind::Map) {
    if (rk != Kind::Map) return Errorf("cannot multiply mapping and %s", TypeName(r));
    return MergeMaps(l, r, budget);
  }
  if (lk == Kind::List && rk == Kind::List) return Clone(r, budget);
  if (lk == Kind::String) return Repeat(l.AsString(), r, budget);
  if (rk == Kind::String) return Repeat(r.AsString(), l, budget);
  return Numbers("*", l, r);
}

Result<Value> Divide(const Value& l, const Value& r, Budget& budget) {
  if (l.kind() == Value::Kind::String) {
    if (r.kind() != Value::Kind::String) {
      return Errorf("operator / cannot be used with !!str and %s", TypeName(r));
    }
    Value::List pieces;
    // An empty text splits into an empty list and not into a list with one empty text.
    if (!l.AsString().empty()) {
      for (std::string& piece : SplitText(l.AsString(), r.AsString())) {
        // Counts the Value as well as its characters, so a split into many empty pieces is not
        // free. The size has to be read before the piece is moved away.
        if (Error err = budget.Bytes(sizeof(Value) + piece.size())) return err;
        pieces.push_back(Value::String(std::move(piece)));
      }
    }
    return Value::MakeList(std::move(pieces));
  }
  return Numbers("/", l, r);
}

Result<Value> Order(std::string_view op, const Value& l, const Value& r) {
  if (!IsScalar(l) || !IsScalar(r)) {
    return Errorf("cannot compare %s and %s", TypeName(l), TypeName(r));
  }
  const bool or_equal = op == "<=" || op == ">=";
  // Two nulls count as equal, so "<=" and ">=" hold while "<" and ">" do not. Null against
  // anything else is false for all four operators.
  if (l.IsNull() && r.IsNull()) return Value::Bool(or_equal);
  if (l.IsNull() || r.IsNull()) return Value::Bool(false);
  Result<int> c = Compare(l, r);
  if (!c) return c.error();
  if (op == "<") return Value::Bool(*c < 0);
  if (op == "<=") return Value::Bool(*c <= 0);
  if (op == ">") return Value::Bool(*c > 0);
  // Only ">=" is left here, because EvaluateBinary passes no other operator.
  return Value::Bool(*c >= 0);
}

}  // namespace

// Takes operands that are already evaluated, so "and", "or" and "//" do not skip the work of their
// right side.
Result<Value> EvaluateBinary(std::string_view op, const Value& left, const Value& right,
                             Budget& budget) {
  // One step for each application, so a stream multiplied by a chain of operators runs into the
  // limit even when the single results are tiny.
  if (Error err = budget.Step()) return err;
  if (op == "+") return Add(left, right, budget);
  if (op == "-") return Subtract(left, right, budget);
  if (op == "*") return Multiply(left, right, budget);
  if (op == "/") return Divide(left, right, budget);
  if (op == "%") return Numbers(op, left, right);
  if (op == "<" || op == "<=" || op == ">" || op == ">=") return Order(op, left, right);
  if (op == "==") return Value::Bool(OperatorEqual(left, right));
  if (op == "!=") return Value::Bool(!OperatorEqual(left, right));
  if (op == "and") return Value::Bool(Truthy(left) && Truthy(right));
  if (op == "or") return Value::Bool(Truthy(left) || Truthy(right));
  // Falls back to the right side when the left is not truthy, and clones the chosen operand, so
  // the result does not share the operand's storage.
  if (op == "//") return Clone(Truthy(left) ? left : right, budget);
  return Errorf("unsupported operator %q", op);
}

}  // namespace tarsel::adapter::provider::override
