#pragma once
// Helpers of the override tests: values written as JSON, results compared as canonical JSON
// (keys sorted; 1 and 1.0 stay apart), errors as "error: <text>".
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapter/provider/override/ast.h"
#include "adapter/provider/override/override_expr.h"
#include "adapter/provider/override/parser.h"
#include "common/structure/value.h"

namespace tarsel::adapter::provider::override::testing {

inline Value FromJSONText(std::string_view json) {
  Result<Value> v = common::structure::FromJSON(json);
  EXPECT_TRUE(v.ok()) << json;
  return v.ok() ? *v : Value();
}

inline std::string Canonical(const Value& v) {
  return nlohmann::json::parse(common::structure::ToJSON(v).dump()).dump();
}

inline std::string CanonicalJSON(std::string_view json) {
  return nlohmann::json::parse(json).dump();
}

// All results of a value expression on an input, as one JSON list, or "error: ...".
inline std::string Evaluate(std::string_view input_json, std::string_view expression) {
  Result<ExprPtr> expr = ParseOverrideValueExpr(expression);
  if (!expr) return "error: " + expr.error().text();
  Budget budget;
  Result<Stream> results = EvalStream(**expr, FromJSONText(input_json), budget);
  if (!results) return "error: " + results.error().text();
  return Canonical(Value::MakeList(std::move(*results)));
}

// A value expression on an input and the JSON list of its results, or "error: ...".
struct EvaluationCase {
  std::string input;
  std::string expr;
  std::string want;
};

inline void CheckEvaluations(const std::vector<EvaluationCase>& cases) {
  for (const EvaluationCase& c : cases) {
    EXPECT_EQ(Evaluate(c.input, c.expr), c.want) << c.expr << " on " << c.input;
  }
}

// The entry after a whole expression, or "error: ...".
inline std::string ApplyTo(std::string_view entry_json, std::string_view expression,
                           Value* after = nullptr) {
  Result<OverrideExpr> expr = NewOverrideExpr(expression);
  if (!expr) return "error: " + expr.error().text();
  Value entry = FromJSONText(entry_json);
  Error err = expr->Apply(entry);
  if (after != nullptr) *after = entry;
  if (err) return "error: " + err.text();
  return Canonical(entry);
}

}  // namespace tarsel::adapter::provider::override::testing
