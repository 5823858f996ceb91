// Hostile expressions and entries end with an error instead of exhausting the stack, the
// memory or the time of the core.
#include <gtest/gtest.h>

#include "adapter/provider/override/test_support.h"

namespace tarsel::adapter::provider::override {
namespace {

using testing::ApplyTo;
using testing::Evaluate;

// The parser and the evaluation report nesting with the same words, so one constant serves both
// kinds of test.
constexpr const char* kNesting = "error: override-expr nesting exceeds 256 levels";
constexpr const char* kLimit = "error: override-expr evaluation limit exceeded";

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += piece;
  return out;
}

TEST(OverrideLimitsTest, NestingOfTheText) {
  // 300 levels lie above the bound of 256, and the 200 used further down lie below it, so each
  // shape can be shown both refused and accepted.
  const std::string parens = Repeat("(", 300) + "1" + Repeat(")", 300);
  EXPECT_EQ(ApplyTo("{}", ".a = " + parens), kNesting);
  EXPECT_EQ(Evaluate("null", Repeat("(", 200) + "1" + Repeat(")", 200)), "[1]");
  EXPECT_EQ(Evaluate("null", Repeat("[", 300) + Repeat("]", 300)), kNesting);
  EXPECT_EQ(Evaluate("null", Repeat("{\"a\":", 300) + "1" + Repeat("}", 300)), kNesting);
  // Function arguments count as levels just as brackets do.
  EXPECT_EQ(Evaluate("null", Repeat("not(", 300) + "1" + Repeat(")", 300)), kNesting);
  // A long operator chain nests its nodes although the text has no brackets.
  EXPECT_EQ(Evaluate("null", "1" + Repeat(" + 1", 100000)), kNesting);
  // 200 additions build a tree about 200 nodes high, which still passes, and the sum is 201.
  EXPECT_EQ(Evaluate("null", "1" + Repeat(" + 1", 200)), "[201]");
  // Each right side is parsed inside the one before it, so chained assignments nest without any
  // bracket.
  EXPECT_EQ(ApplyTo("{}", Repeat(".a = ", 300) + "1"), kNesting);
  EXPECT_EQ(ApplyTo("{}", "." + Repeat(".a", 300) + " = 1"), kNesting);
  // Interpolations nest texts inside texts.
  std::string nested = "1";
  for (int i = 0; i < 300; ++i) {
    std::string escaped;
    for (char c : nested) {
      if (c == '"') escaped += '\\';
      escaped += c;
    }
    nested = "\"\\(" + escaped + ")\"";
    if (nested.size() > 200000) break;
  }
  EXPECT_NE(Evaluate("null", nested).find("error"), std::string::npos);
}

TEST(OverrideLimitsTest, NestingOfValues) {
  // Each statement wraps the entry's list once more.
  std::string text = ".a = 1";
  // The statements are parsed one after another and do not nest in the text. The list grows only
  // while they are applied, so the error names the update that failed.
  for (int i = 0; i < 300; ++i)
    text += " | .a = [.a]";
  EXPECT_EQ(ApplyTo("{}", text), "error: update .a: override-expr nesting exceeds 256 levels");
  std::string updates = ".a = 1";
  for (int i = 0; i < 300; ++i)
    updates += " | .a |= {\"x\": .}";
  EXPECT_EQ(ApplyTo("{}", updates), "error: update .a: override-expr nesting exceeds 256 levels");
  std::string wrap = ".";
  // Here the value passed from stage to stage grows by one list per stage, with no assignment
  // involved.
  for (int i = 0; i < 300; ++i)
    wrap += " | [.]";
  EXPECT_EQ(Evaluate("1", wrap), kNesting);
}

TEST(OverrideLimitsTest, WrittenIndexes) {
  EXPECT_EQ(ApplyTo("{}", ".a[2000000] = 1"),
            "error: update .a[2000000]: array index 2000000 is out of range");
  // One below the largest 64-bit integer: the text still parses as an index, so it is the range
  // check that refuses it.
  EXPECT_EQ(ApplyTo("{}", ".a[9223372036854775806] = 1"),
            "error: update .a[9223372036854775806]: array index 9223372036854775806 is out of "
            "range");
  // A target in parentheses is a chain of stages and not one written path, hence the different
  // wording of the error.
  EXPECT_EQ(ApplyTo("{}", "(.a[2000000]) = 1"),
            "error: update selected path: array index 2000000 is out of range");
  // A write past the end fills the gap with nulls, which is why an index needs an upper bound.
  EXPECT_EQ(ApplyTo("{}", ".a[3] = 1"), testing::CanonicalJSON(R"({"a":[null,null,null,1]})"));
}

TEST(OverrideLimitsTest, DoublingUnionChain) {
  // Every "+" doubles the stream.
  EXPECT_EQ(Evaluate("null", "[(1,2)" + Repeat(" + (1,2)", 24) + "] | length"), kLimit);
  // Ten factors of two give 1024 values. The 24 additions above would give 2^25, about 33 million.
  EXPECT_EQ(Evaluate("null", "[(1,2)" + Repeat(" + (1,2)", 9) + "] | length"), "[1024]");
}

TEST(OverrideLimitsTest, DoublingTextsAndLists) {
  // Doubling a text.
  std::string text = ".s = \"" + std::string(1000, 'x') + "\"";
  // Thirty doublings of 1000 characters would end near 10^12 bytes. The limit error comes back
  // without the "update .s:" prefix that nesting errors carry.
  for (int i = 0; i < 30; ++i)
    text += " | .s = .s + .s";
  EXPECT_EQ(ApplyTo("{}", text), kLimit);
  // Doubling a list.
  std::string list = ".l = [1]";
  for (int i = 0; i < 40; ++i)
    list += " | .l = .l + .l";
  EXPECT_EQ(ApplyTo("{}", list), kLimit);
}

TEST(OverrideLimitsTest, LargeTextsAndQuadraticWork) {
  // Both counts are still allowed as multipliers, so the budget is what stops the 40 million
  // bytes.
  EXPECT_EQ(Evaluate("null", "(\"ab\" * 10000000) + (\"ab\" * 10000000) | length"), kLimit);
  // 20,001 items against themselves are charged as about 400 million comparisons before the first
  // one runs, although each item would find its equal at once.
  std::string big = "[" + Repeat("1,", 20000) + "1]";
  EXPECT_EQ(Evaluate(big, ". - ."), kLimit);
  // Every entry of a large mapping against every deleted path.
  Value entry = Value::MakeMap();
  for (int i = 0; i < 20000; ++i)
    entry.AsMap().push_back(MapEntry{Value::String("k" + std::to_string(i)), Value::Int(1)});
  // 600 paths against 20,000 keys make 12 million pairs, and none of the keys match.
  std::string del = "del(.a0";
  for (int i = 1; i < 600; ++i)
    del += ", .a" + std::to_string(i);
  Result<OverrideExpr> expr = NewOverrideExpr(del + ")");
  ASSERT_TRUE(expr.ok());
  EXPECT_EQ(expr->Apply(entry).text(), "override-expr evaluation limit exceeded");
  // The same expression works on a small entry, so the failure above comes from the amount of work
  // and not from the text.
  EXPECT_EQ(ApplyTo(R"({"a1":1,"b":2})", del + ")"), R"({"b":2})");
}

TEST(OverrideLimitsTest, NestedRepetition) {
  // Every stage multiplies the stream.
  const std::string twenty = "(" + Repeat("1,", 19) + "1)";
  // Five stages of twenty values make 20^5, or 3.2 million results. Four stages make the 160,000
  // expected below.
  EXPECT_EQ(Evaluate("null", "[" + twenty + Repeat(" | " + twenty, 4) + "] | length"), kLimit);
  EXPECT_EQ(Evaluate("null", "[" + twenty + Repeat(" | " + twenty, 3) + "] | length"), "[160000]");
}

TEST(OverrideLimitsTest, EachApplyHasItsOwnBudget) {
  // Each run builds a text of 20 million bytes. Five runs charged to one shared budget would add
  // up to 100 million.
  Result<OverrideExpr> expr = NewOverrideExpr(".s = \"ab\" * 10000000 | .s = 1");
  ASSERT_TRUE(expr.ok());
  for (int i = 0; i < 5; ++i) {
    Value entry = Value::MakeMap();
    EXPECT_FALSE(expr->Apply(entry)) << i;
  }
}

}  // namespace
}  // namespace tarsel::adapter::provider::override
