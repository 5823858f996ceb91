/*
 * Checks which expression texts parse, with what statement count or error message, and then how
 * paths print and how operators group. `Parse` flattens a result into one string, so a single
 * table can hold both successes and failures. Path printing is tested on a path built by hand,
 * without the parser. Grouping cannot be seen in a statement count, so the last test evaluates
 * expressions and compares the printed results.
 */
#include "adapter/provider/override/parser.h"

#include <gtest/gtest.h>

#include "adapter/provider/override/test_support.h"

namespace tarsel::adapter::provider::override {
namespace {

// "ok N" with the number of statements, or "error: ...".
std::string Parse(std::string_view text) {
  // Only the number of statements survives on success, so a row reading "ok 1" proves that the
  // text is accepted as one statement, not what tree it produced.
  Result<std::vector<StatementPtr>> statements = ParseOverrideStatements(text);
  if (!statements) return "error: " + statements.error().text();
  return "ok " + std::to_string(statements->size());
}

TEST(OverrideParserTest, StatementsAndErrors) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Columns count from 1, and a token missing at the end of the text is reported one past the last
  // character: `.[0` has three characters and fails at column 4. Arguments are parsed before the
  // function name is checked, so `nope(.a +)` reports the bad argument at column 10 while
  // `nope(.a)` reports the name at column 1. A pipe does not always separate statements:
  // `with_entries(.) | .udp = true` counts as one.
  const Case cases[] = {
      {"", "error: expression is empty"},
      {"   # comment only", "error: expression is empty"},
      {".udp = true | .tfo = false", "ok 2"},
      {".udp = true and .tfo", "error: column 13: unexpected \"and\""},
      {".udp = (.tfo and true)", "ok 1"},
      {"with_entries(.) | .udp = true", "ok 1"},
      {"(select(.udp) | .tfo) = true", "ok 1"},
      {"(select(.udp)) = 1", "error: column 16: conditional assignment must select a path"},
      {"(.a, .b) = 1", "error: column 4: expected ')' after assignment path"},
      {"(.a | select(.b, .c)) = 1", "error: column 16: expected ')' after select condition"},
      {"(.a | select .b) = 1", "error: column 14: expected '(' after select"},
      {"del(.)", "error: column 7: del(.) cannot be represented by a mapping override"},
      {"del(.[])", "ok 1"},
      {"del(.a, .b[0], .c[].d)", "ok 1"},
      {"del .a", "error: column 5: expected '(' after del"},
      {"del(.a", "error: column 7: expected ')' after del arguments"},
      {"del(a)", "error: column 5: expected path starting with '.'"},
      {".a | del(.b)", "error: column 6: unknown function \"del\""},
      {".a[b][-1][]", "ok 1"},
      {".a[\"x y\"] = 1", "ok 1"},
      {".[1.5]", "error: column 3: invalid array index \"1.5\""},
      {".[0x1]", "error: column 3: invalid array index \"0x1\""},
      {".[-1e2]", "error: column 3: invalid array index \"-1e2\""},
      {".[99999999999999999999]", "error: column 3: invalid array index \"99999999999999999999\""},
      {".[-]", "error: column 4: expected array index after '-'"},
      {".[,]", "error: column 3: expected field name or array index"},
      {".[0", "error: column 4: expected ']' after path index"},
      {".a.[0]", "error: column 4: expected field name after '.'"},
      {"...a", "error: column 3: expected field name after '.'"},
      {"..a", "ok 1"},
      {".true = 1 | .null = 2 | .del = 3 | .or = 4", "ok 4"},
      {"length", "ok 1"},
      {"sub(.a; .b)", "ok 1"},
      {"sub(.a, .b)", "ok 1"},
      {"sub(a, .b)", "error: column 5: unknown function \"a\""},
      {"nope(.a +)", "error: column 10: expected value"},
      {"nope(.a)", "error: column 1: unknown function \"nope\""},
      {"null, ~", "ok 1"},
      {"True", "error: column 1: unknown function \"True\""},
      {"-.a", "error: column 1: unary '-' is only supported for number literals"},
      {"1 - -2", "ok 1"},
      {"{a: 1}", "error: column 2: expected quoted map key"},
      {"{\"a\": 1, \"b\": 2}", "ok 1"},
      {"{\"a\" 1}", "error: column 6: expected ':' after map key"},
      {"{\"a\": 1", "error: column 8: expected '}' after map"},
      {"[], {}", "ok 1"},
      {"[1, 2", "error: column 6: expected ']' after array"},
      {"(1", "error: column 3: expected ')'"},
      {"f(1", "error: column 4: expected ')' after function arguments"},
      {".a = 1 |", "error: column 9: expected expression after pipe"},
      {"del(.a) |", "error: column 10: expected expression after pipe"},
      {".a |", "error: column 5: expected value"},
      {".a = 1 )", "error: column 8: unexpected \")\""},
      {".a = ", "error: column 6: expected value"},
      {".a += 1 | .b -= 1 | .c *= 2 | .d |= . + 1", "ok 4"},
      {".a == 1 == true", "ok 1"},
      {".a.b = \"x\\q\"", "ok 1"},
      {".[\"a\\", "error: unterminated string at column 3"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the streamed text tells which row failed.
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.text), c.want) << c.text;
  }
}

// A path without segments prints as "." alone. A key that comes first reuses that dot, while a
// later key adds its own; brackets follow directly, and a key with a space is printed without
// quotes.
TEST(OverrideParserTest, PathText) {
  Path path;
  EXPECT_EQ(path.String(), ".");
  path.segments = {{PathSegment::Kind::Key, "a", 0},
                   {PathSegment::Kind::Index, "", 0},
                   {PathSegment::Kind::Iterate, "", 0},
                   {PathSegment::Kind::Key, "b c", 0}};
  EXPECT_EQ(path.String(), ".a[0][].b c");
}

TEST(OverrideParserTest, Associativity) {
  using testing::Evaluate;
  // Grouping from the left gives (1 - 2) - 3 = -4; grouping from the right would give 1 - (2 - 3)
  // = 2.
  EXPECT_EQ(Evaluate("null", "1 - 2 - 3"), "[-4]");
  EXPECT_EQ(Evaluate(R"({"b":2})", ".a // .b // 1"), "[2]");
  // Products bind first: 6 + 20 = 26, where plain left-to-right evaluation would give (6 + 4) * 5
  // = 50.
  EXPECT_EQ(Evaluate("null", "2 * 3 + 4 * 5"), "[26]");
  EXPECT_EQ(Evaluate("null", "1 < 2 == true"), "[true]");
}

}  // namespace
}  // namespace tarsel::adapter::provider::override
