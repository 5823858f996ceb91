// Evaluation of the value-expression nodes and the stream helpers.
#include <limits>

#include "adapter/provider/override/ast.h"
#include "adapter/provider/override/paths.h"

namespace tarsel::adapter::provider::override {

namespace {

const Value kNull;

Error Append(Stream& out, Stream&& more) {
  if (Error err = Budget::StreamSize(out.size() + more.size())) return err;
  if (out.empty()) {
    out = std::move(more);
  } else {
    out.insert(out.end(), std::make_move_iterator(more.begin()),
               std::make_move_iterator(more.end()));
  }
  return {};
}

// The places a path names in `v`, as pointers into it (kNull for missing ones).
void Lookup(const Value& v, std::span<const PathSegment> segments, std::vector<const Value*>& out) {
  if (segments.empty()) {
    out.push_back(&v);
    return;
  }
  const PathSegment& segment = segments.front();
  const auto rest = segments.subspan(1);
  switch (segment.kind) {
    case PathSegment::Kind::Key:
      if (KindOf(v) == Kind::Map) {
        const Value* child = FindKey(v, segment.key);
        Lookup(child != nullptr ? *child : kNull, rest, out);
      } else {
        out.push_back(&kNull);
      }
      return;
    case PathSegment::Kind::Index:
      if (v.kind() == Value::Kind::List) {
        const auto n = static_cast<int64_t>(v.AsList().size());
        const int64_t i = segment.index < 0 ? segment.index + n : segment.index;
        if (i >= 0 && i < n) {
          Lookup(v.AsList()[static_cast<size_t>(i)], rest, out);
          return;
        }
      }
      out.push_back(&kNull);
      return;
    case PathSegment::Kind::Iterate:
      if (v.kind() == Value::Kind::List) {
        for (const Value& item : v.AsList())
          Lookup(item, rest, out);
      } else if (KindOf(v) == Kind::Map) {
        for (const MapEntry* e : SortedEntries(v))
          Lookup(e->value, rest, out);
      }
      return;
  }
}

Result<Single> Copy(const Value& v, Budget& budget) {
  Result<Value> copy = Clone(v, budget);
  if (!copy) return copy.error();
  return Single(std::move(*copy));
}

size_t SafeProduct(size_t a, size_t b) {
  if (a != 0 && b > std::numeric_limits<size_t>::max() / a)
    return std::numeric_limits<size_t>::max();
  return a * b;
}

}  // namespace

Result<Single> Expr::Eval(const Value& input, Budget& budget) const {
  Result<Stream> results = EvalAll(input, budget);
  if (!results) return results.error();
  if (results->empty()) return Single();
  if (results->size() > 1) {
    return Errorf("expression produced %d results; collect them with [...]", results->size());
  }
  return Single(std::move(results->front()));
}

Result<Stream> Expr::EvalAll(const Value& input, Budget& budget) const {
  Result<Single> one = Eval(input, budget);
  if (!one) return one.error();
  Stream out;
  if (*one) out.push_back(std::move(**one));
  return out;
}

Result<Stream> EvalStream(const Expr& expr, const Value& input, Budget& budget) {
  if (Error err = budget.Step()) return err;
  return expr.EvalAll(input, budget);
}

Result<Single> EvalSingle(const Expr& expr, const Value& input, Budget& budget) {
  if (Error err = budget.Step()) return err;
  return expr.Eval(input, budget);
}

Result<Stream> EvalStreamInputs(const Expr& expr, std::span<const Value> inputs, Budget& budget) {
  if (const auto* batch = dynamic_cast<const UnionExpr*>(&expr)) {
    return batch->EvalAllInputs(inputs, budget);
  }
  Stream out;
  if (expr.AtMostOne()) {
    if (Error err = Budget::StreamSize(inputs.size())) return err;
    out.reserve(inputs.size());
    for (const Value& input : inputs) {
      Result<Single> result = EvalSingle(expr, input, budget);
      if (!result) return result.error();
      if (*result) out.push_back(std::move(**result));
    }
    return out;
  }
  for (const Value& input : inputs) {
    Result<Stream> results = EvalStream(expr, input, budget);
    if (!results) return results;
    if (Error err = Append(out, std::move(*results))) return err;
  }
  return out;
}

Result<Stream> EvalExpressionList(const std::vector<ExprPtr>& exprs, const Value& input,
                                  Budget& budget) {
  Stream out;
  for (const ExprPtr& expr : exprs) {
    Result<Stream> results = EvalStream(*expr, input, budget);
    if (!results) return results;
    if (Error err = Append(out, std::move(*results))) return err;
  }
  return out;
}

Result<Single> PipelineExpr::Eval(const Value& input, Budget& budget) const {
  if (!at_most_one_) return Expr::Eval(input, budget);
  Result<Single> current = EvalSingle(*stages_.front(), input, budget);
  for (size_t i = 1; i < stages_.size() && current && *current; ++i) {
    current = EvalSingle(*stages_[i], **current, budget);
  }
  return current;
}

Result<Stream> PipelineExpr::EvalAll(const Value& input, Budget& budget) const {
  Result<Stream> current = EvalStreamInputs(*stages_.front(), std::span(&input, 1), budget);
  for (size_t i = 1; i < stages_.size() && current; ++i) {
    if (current->empty()) break;
    current = EvalStreamInputs(*stages_[i], *current, budget);
  }
  return current;
}

Result<Stream> UnionExpr::EvalAll(const Value& input, Budget& budget) const {
  return EvalAllInputs(std::span(&input, 1), budget);
}

Result<Stream> UnionExpr::EvalAllInputs(std::span<const Value> inputs, Budget& budget) const {
  Stream out;
  for (const ExprPtr& branch : values_) {
    Result<Stream> results = EvalStreamInputs(*branch, inputs, budget);
    if (!results) return results;
    if (Error err = Append(out, std::move(*results))) return err;
  }
  return out;
}

Result<Single> LiteralExpr::Eval(const Value&, Budget& budget) const {
  Result<Value> copy = Clone(value_, budget);
  if (!copy) return copy.error();
  return Single(std::move(*copy));
}

Result<Single> StringExpr::Eval(const Value& input, Budget& budget) const {
  std::string out;
  for (const StringPart& part : parts_) {
    if (!part.expression) {
      out += part.literal;
      continue;
    }
    Result<Stream> results = EvalStream(*part.expression, input, budget);
    if (!results) return results.error();
    if (results->empty()) continue;
    const Value& first = results->front();
    if (first.kind() == Value::Kind::String) {
      out += first.AsString();
    } else if (first.IsNull()) {
      out += "null";
    } else if (first.kind() == Value::Kind::List || first.kind() == Value::Kind::Map) {
      Result<std::string> yaml = YAMLText(first, budget);
      if (!yaml) return yaml.error();
      out += *yaml;
    } else {
      Result<std::optional<std::string>> text = DisplayText(first, budget);
      if (!text) return text.error();
      out += **text;
    }
    if (!budget.Fits(out.size())) return LimitError();
  }
  if (Error err = budget.Bytes(out.size())) return err;
  return Single(Value::String(std::move(out)));
}

const Value* PathExpr::Borrow(const Value& input) const {
  if (!at_most_one_) return nullptr;
  const Value* v = &input;
  for (const PathSegment& segment : path_.segments) {
    if (segment.kind == PathSegment::Kind::Key) {
      v = KindOf(*v) == Kind::Map ? FindKey(*v, segment.key) : nullptr;
    } else {
      const Value* item = nullptr;
      if (v->kind() == Value::Kind::List) {
        const auto n = static_cast<int64_t>(v->AsList().size());
        const int64_t i = segment.index < 0 ? segment.index + n : segment.index;
        if (i >= 0 && i < n) item = &v->AsList()[static_cast<size_t>(i)];
      }
      v = item;
    }
    if (v == nullptr) return &kNull;
  }
  return v;
}

Result<Single> PathExpr::Eval(const Value& input, Budget& budget) const {
  if (!at_most_one_) return Expr::Eval(input, budget);
  Result<Value> copy = Clone(*Borrow(input), budget);
  if (!copy) return copy.error();
  return Single(std::move(*copy));
}

Result<Stream> PathExpr::EvalAll(const Value& input, Budget& budget) const {
  std::vector<const Value*> places;
  Lookup(input, path_.segments, places);
  if (Error err = Budget::StreamSize(places.size())) return err;
  Stream out;
  out.reserve(places.size());
  for (const Value* place : places) {
    Result<Value> copy = Clone(*place, budget);
    if (!copy) return copy.error();
    out.push_back(std::move(*copy));
  }
  return out;
}

Result<Single> ArrayExpr::Eval(const Value& input, Budget& budget) const {
  Stream items;
  for (const ExprPtr& value : values_) {
    Result<Stream> results = EvalStream(*value, input, budget);
    if (!results) return results.error();
    if (Error err = Append(items, std::move(*results))) return err;
  }
  if (Error err = budget.Bytes(sizeof(Value) * (items.size() + 1))) return err;
  Value list = Value::MakeList(std::move(items));
  if (Error err = CheckDepth(list)) return err;
  return Single(std::move(list));
}

Result<Single> MapExpr::Eval(const Value& input, Budget& budget) const {
  Value map = Value::MakeMap();
  for (const MapExprEntry& entry : entries_) {
    Result<Stream> results = EvalStream(*entry.value, input, budget);
    if (!results) return results.error();
    if (results->empty()) continue;
    if (Error err = budget.Bytes(sizeof(MapEntry) + entry.key.size())) return err;
    SetKey(map, entry.key, std::move(results->back()));
  }
  if (Error err = CheckDepth(map)) return err;
  return Single(std::move(map));
}

Result<Single> ValueUpdateExpr::Eval(const Value& input, Budget& budget) const {
  Result<Value> copy = Clone(input, budget);
  if (!copy) return copy.error();
  Value& c = *copy;
  Single v;
  if (op_ != TokenKind::UpdateAssign) {
    Result<Single> value = EvalSingle(*value_, c, budget);
    if (!value) return value.error();
    if (!*value) return Single(std::move(c));
    v = std::move(*value);
  }
  // A path without iterate segments names one place, which may take the value itself.
  bool one_place = true;
  for (const PathSegment& s : path_.segments)
    one_place = one_place && s.kind != PathSegment::Kind::Iterate;
  size_t places_left = one_place ? 1 : SIZE_MAX;
  const Updater updater = AssignmentUpdater(op_, *value_, v, places_left, budget);
  if (Error err = UpdatePath(c, path_.segments, updater, budget)) {
    return Errorf("update %s: %w", path_.String(), err);
  }
  return Single(std::move(c));
}

namespace {

// A binary operand's value: the place in the input it names, borrowed, or else its value
// evaluated into `owned`; null when it gives none.
Result<const Value*> OperandValue(const Expr& operand, const Value& input, Budget& budget,
                                  Single& owned) {
  if (const Value* borrowed = operand.Borrow(input)) {
    if (Error err = budget.Step()) return err;
    return borrowed;
  }
  Result<Single> v = EvalSingle(operand, input, budget);
  if (!v) return v.error();
  owned = std::move(*v);
  return owned ? &*owned : static_cast<const Value*>(nullptr);
}

}  // namespace

Result<Single> BinaryExpr::Eval(const Value& input, Budget& budget) const {
  if (!AtMostOne()) return Expr::Eval(input, budget);
  const std::string_view op = op_;
  // Both operands give at most one value: the stream rules below, without streams. Constants
  // and places in the input are read where they are.
  Single left_value;
  Result<const Value*> left_operand = OperandValue(*left_, input, budget, left_value);
  if (!left_operand) return left_operand.error();
  const Value* left = *left_operand;
  if (op == "//") {
    if (left != nullptr && Truthy(*left)) return Copy(*left, budget);
    return EvalSingle(*right_, input, budget);
  }
  const bool logical = op == "and" || op == "or";
  const bool decides_as = op == "or";
  if (logical) {
    if (left == nullptr) return Single();
    if (Truthy(*left) == decides_as) return Single(Value::Bool(decides_as));
  }
  Single right_value;
  Result<const Value*> right_operand = OperandValue(*right_, input, budget, right_value);
  if (!right_operand) return right_operand.error();
  const Value* right = *right_operand;
  if (left == nullptr || right == nullptr) return Single();
  if (logical) return Single(Value::Bool(Truthy(*right)));
  Result<Value> v = EvaluateBinary(op, *left, *right, budget);
  if (!v) return v.error();
  return Single(std::move(*v));
}

Result<Stream> BinaryExpr::EvalAll(const Value& input, Budget& budget) const {
  if (AtMostOne()) return Expr::EvalAll(input, budget);
  const std::string_view op = op_;
  Result<Stream> left = EvalStream(*left_, input, budget);
  if (!left) return left;
  Stream out;
  if (op == "//") {
    if (left->empty()) return EvalStream(*right_, input, budget);
    for (Value& l : *left) {
      if (Truthy(l)) {
        if (Error err = Budget::StreamSize(out.size() + 1)) return err;
        out.push_back(std::move(l));
        continue;
      }
      Result<Stream> right = EvalStream(*right_, input, budget);
      if (!right) return right;
      if (Error err = Append(out, std::move(*right))) return err;
    }
    return out;
  }
  if (op == "and" || op == "or") {
    const bool decides_as = op == "or";  // the value a deciding left operand gives
    bool all_decide = true;
    for (const Value& l : *left)
      all_decide = all_decide && Truthy(l) == decides_as;
    Stream right;
    if (!all_decide) {
      Result<Stream> r = EvalStream(*right_, input, budget);
      if (!r) return r;
      right = std::move(*r);
    }
    for (const Value& l : *left) {
      if (Truthy(l) == decides_as) {
        if (Error err = Budget::StreamSize(out.size() + 1)) return err;
        out.push_back(Value::Bool(decides_as));
        continue;
      }
      if (Error err = Budget::StreamSize(out.size() + right.size())) return err;
      for (const Value& r : right)
        out.push_back(Value::Bool(Truthy(r)));
    }
    return out;
  }
  Result<Stream> right = EvalStream(*right_, input, budget);
  if (!right) return right;
  const size_t count = SafeProduct(left->size(), right->size());
  if (Error err = Budget::StreamSize(count)) return err;
  if (Error err = budget.Step(count)) return err;
  out.reserve(count);
  for (const Value& l : *left) {
    for (const Value& r : *right) {
      Result<Value> v = EvaluateBinary(op, l, r, budget);
      if (!v) return v.error();
      out.push_back(std::move(*v));
    }
  }
  return out;
}

}  // namespace tarsel::adapter::provider::override
