/*
 * Turns an expression text into a shared, constant list of statements and runs them on an entry.
 * Copies of an OverrideExpr share that list, and all state of a run lives in the Budget created by
 * Apply, so one compiled expression can be applied many times.
 */
#include "adapter/provider/override/override_expr.h"

#include "adapter/provider/override/ast.h"
#include "adapter/provider/override/parser.h"

namespace tarsel::adapter::provider::override {

OverrideExpr::OverrideExpr() = default;
OverrideExpr::~OverrideExpr() = default;
OverrideExpr::OverrideExpr(const OverrideExpr&) = default;
OverrideExpr& OverrideExpr::operator=(const OverrideExpr&) = default;

Result<OverrideExpr> NewOverrideExpr(std::string_view text) {
  Result<std::vector<StatementPtr>> statements = ParseOverrideStatements(text);
  if (!statements) return statements.error();
  OverrideExpr expr;
  expr.source_ = std::string(text);
  expr.statements_ = std::make_shared<const std::vector<StatementPtr>>(std::move(*statements));
  return expr;
}

Error OverrideExpr::UnmarshalText(std::string_view text) {
  Result<OverrideExpr> compiled = NewOverrideExpr(text);
  // Replaces the receiver only after the whole text has compiled.
  if (!compiled) return compiled.error();
  *this = std::move(*compiled);
  return {};
}

Error OverrideExpr::Apply(common::structure::Value& entry) const {
  // A default-constructed expression has no statements and leaves the entry as it is.
  if (!statements_) return {};
  // Each application has its own bounds on time and memory.
  Budget budget;
  for (const StatementPtr& statement : *statements_) {
    if (Error err = statement->Apply(entry, budget)) return err;
  }
  return {};
}

}  // namespace tarsel::adapter::provider::override
