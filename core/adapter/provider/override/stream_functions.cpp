// The stream built-in functions: their arguments stay expressions, run on the elements of the
// input.
#include "adapter/provider/override/ast.h"

namespace tarsel::adapter::provider::override {

namespace {

// A list's elements, or a mapping's values in ascending key order.
Result<Stream> CollectionValues(const Value& v, Budget& budget) {
  Stream out;
  if (v.kind() == Value::Kind::List) {
    for (const Value& item : v.AsList()) {
      Result<Value> copy = Clone(item, budget);
      if (!copy) return copy.error();
      out.push_back(std::move(*copy));
    }
    return out;
  }
  if (KindOf(v) == Kind::Map) {
    for (const MapEntry* e : SortedEntries(v)) {
      Result<Value> copy = Clone(e->value, budget);
      if (!copy) return copy.error();
      out.push_back(std::move(*copy));
    }
    return out;
  }
  return Errorf("expected array or mapping, got %s", TypeName(v));
}

Result<Value> Entry(Value key, const Value& value, Budget& budget) {
  Result<Value> copy = Clone(value, budget);
  if (!copy) return copy;
  if (Error err = budget.Bytes(3 * sizeof(Value))) return err;
  Value entry = Value::MakeMap();
  entry.AsMap().reserve(2);
  entry.AsMap().push_back(MapEntry{Value::String("key"), std::move(key)});
  entry.AsMap().push_back(MapEntry{Value::String("value"), std::move(*copy)});
  return entry;
}

// The entries of a list or mapping; nullopt for null (no entries at all).
Result<std::optional<Value::List>> ToEntries(const Value& v, Budget& budget) {
  Value::List entries;
  if (v.IsNull()) return std::optional<Value::List>();
  if (v.kind() == Value::Kind::List) entries.reserve(v.AsList().size());
  if (v.kind() == Value::Kind::Map) entries.reserve(v.AsMap().size());
  if (v.kind() == Value::Kind::List) {
    const Value::List& items = v.AsList();
    for (size_t i = 0; i < items.size(); ++i) {
      Result<Value> e = Entry(Value::Int(static_cast<int64_t>(i)), items[i], budget);
      if (!e) return e.error();
      entries.push_back(std::move(*e));
    }
  } else if (KindOf(v) == Kind::Map) {
    for (const MapEntry* me : SortedEntries(v)) {
      Result<Value> e = Entry(me->key, me->value, budget);
      if (!e) return e.error();
      entries.push_back(std::move(*e));
    }
  } else {
    return Errorf("%s has no keys", TypeName(v));
  }
  return std::optional<Value::List>(std::move(entries));
}

// Takes the entries' values over: they are copies already.
Result<Value> FromEntries(Value v, Budget& budget) {
  if (v.kind() != Value::Kind::List) return Error::New("from_entries only supports arrays");
  Value out = Value::MakeMap();
  Value::List& items = v.AsList();
  out.AsMap().reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    Value& item = items[i];
    if (KindOf(item) != Kind::Map) return Errorf("entry %d must be a mapping", i);
    const Value* key = FindKey(item, "key");
    if (key == nullptr) return Errorf("entry %d has no key", i);
    Value* value = FindKey(item, "value");
    if (value == nullptr) return Errorf("entry %d has no value", i);
    if (key->kind() != Value::Kind::String) {
      return Errorf("entry %d key must be a string in override-expr", i);
    }
    if (Error err = budget.Bytes(sizeof(MapEntry))) return err;
    SetKey(out, key->AsString(), std::move(*value));
  }
  return out;
}

Result<Stream> One(Result<Value> v) {
  if (!v) return v.error();
  Stream out;
  out.push_back(std::move(*v));
  return out;
}

}  // namespace

Result<Stream> StreamFunctionExpr::EvalAll(const Value& x, Budget& budget) const {
  const std::string_view name = name_;
  if (name == "map" || name == "filter") {
    if (args_.empty()) return Errorf("%s expects an expression", name);
    Result<Stream> values = CollectionValues(x, budget);
    if (!values) return Errorf("%s: %w", name, values.error());
    Value::List out;
    if (name == "map") {
      for (const ExprPtr& arg : args_) {
        Result<Stream> results = EvalStreamInputs(*arg, *values, budget);
        if (!results) return results;
        if (Error err = Budget::StreamSize(out.size() + results->size())) return err;
        for (Value& r : *results)
          out.push_back(std::move(r));
      }
    } else {
      for (Value& v : *values) {
        Result<Stream> results = EvalExpressionList(args_, v, budget);
        if (!results) return results;
        bool keep = false;
        for (const Value& r : *results)
          keep = keep || Truthy(r);
        if (keep) out.push_back(std::move(v));
      }
    }
    if (Error err = budget.Bytes(sizeof(Value) * (out.size() + 1))) return err;
    Value list = Value::MakeList(std::move(out));
    if (Error err = CheckDepth(list)) return err;
    return One(std::move(list));
  }
  if (name == "all_c" || name == "any_c") {
    if (args_.empty()) return Errorf("%s expects a condition", name);
    if (x.kind() != Value::Kind::List) {
      return Errorf("%s only supports arrays, got %s", name, TypeName(x));
    }
    const bool want_all = name == "all_c";
    for (const Value& item : x.AsList()) {
      Result<Stream> results = EvalExpressionList(args_, item, budget);
      if (!results) return results;
      if (results->empty()) continue;
      if (Truthy(results->front()) != want_all) return One(Value::Bool(!want_all));
    }
    return One(Value::Bool(want_all));
  }
  if (name == "map_values") {
    if (args_.empty()) return Error::New("map_values expects an expression");
    const Kind kind = KindOf(x);
    if (kind != Kind::List && kind != Kind::Map) {
      return Errorf("map_values only supports arrays and mappings, got %s", TypeName(x));
    }
    Result<Value> copy = Clone(x, budget);
    if (!copy) return copy.error();
    auto replace = [&](Value& place) -> Error {
      Result<Stream> results = EvalExpressionList(args_, place, budget);
      if (!results) return results.error();
      if (!results->empty()) place = std::move(results->front());
      return {};
    };
    if (kind == Kind::List) {
      for (Value& item : copy->AsList()) {
        if (Error err = replace(item)) return err;
      }
    } else {
      for (MapEntry& e : copy->AsMap()) {
        if (Error err = replace(e.value)) return err;
      }
    }
    if (Error err = CheckDepth(*copy)) return err;
    return One(std::move(copy));
  }
  if (name == "to_entries") {
    if (!args_.empty()) return Error::New("to_entries expects no arguments");
    Result<std::optional<Value::List>> entries = ToEntries(x, budget);
    if (!entries) return entries.error();
    if (!*entries) return Stream();
    Value list = Value::MakeList(std::move(**entries));
    if (Error err = CheckDepth(list)) return err;
    return One(std::move(list));
  }
  if (name == "from_entries") {
    if (!args_.empty()) return Error::New("from_entries expects no arguments");
    Result<Value> copy = Clone(x, budget);
    if (!copy) return copy.error();
    return One(FromEntries(std::move(*copy), budget));
  }
  if (name == "with_entries") {
    if (args_.empty()) return Error::New("with_entries expects an expression");
    if (KindOf(x) != Kind::Map) {
      return Errorf("with_entries only supports mappings, got %s", TypeName(x));
    }
    Result<std::optional<Value::List>> entries = ToEntries(x, budget);
    if (!entries) return entries.error();
    Value::List collected;
    collected.reserve((*entries)->size());
    for (const Value& entry : **entries) {
      Result<Stream> results = EvalExpressionList(args_, entry, budget);
      if (!results) return results;
      if (Error err = Budget::StreamSize(collected.size() + results->size())) return err;
      for (Value& r : *results)
        collected.push_back(std::move(r));
    }
    return One(FromEntries(Value::MakeList(std::move(collected)), budget));
  }
  return Errorf("unsupported stream function %q", name);
}

}  // namespace tarsel::adapter::provider::override
