#pragma once
// The recursive-descent parser of override expressions: statements joined by "|", each a
// deletion, an assignment or a filter, over value expressions.
#include <string_view>
#include <vector>

#include "adapter/provider/override/ast.h"
#include "adapter/provider/override/lexer.h"

namespace tarsel::adapter::provider::override {

// The statements of a whole expression text ("expression is empty" when it has no token).
Result<std::vector<StatementPtr>> ParseOverrideStatements(std::string_view text);
// The statements of a token list.
Result<std::vector<StatementPtr>> ParseOverrideTokens(std::vector<Token> tokens);
// One union expression in full form (the text of an interpolation); `depth` is the nesting
// of the text that holds it.
Result<ExprPtr> ParseOverrideValueExpr(std::string_view text, int depth = 0);

}  // namespace tarsel::adapter::provider::override
