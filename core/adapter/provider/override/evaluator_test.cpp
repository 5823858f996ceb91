/*
 * Runs override expressions against small documents and compares what comes out. A row holds the
 * input, the expression and the expected outcome, which is either one array of the results in
 * order or a text starting with "error:". The outer array is the stream, so [1,2] means two
 * results while [[1,2]] means one result that is a list. The tests declare no shared state; each
 * passes its own table to CheckEvaluations.
 */
#include <gtest/gtest.h>

#include "adapter/provider/override/test_support.h"

namespace tarsel::adapter::provider::override {
namespace {

using testing::CheckEvaluations;

// Missing keys and out-of-range indexes read as null instead of failing: on three items .[-1] is
// the last one, while .[-4] falls off the front. Iterating a missing key yields no results, but
// iterating below a missing parent yields a single null. Map values come out in key order, not in
// document order.
TEST(OverrideEvaluatorTest, Paths) {
  CheckEvaluations({
      {"{}", ".a.b", "[null]"},
      {"{}", ".a.b[]", "[null]"},
      {"{}", ".a[]", "[]"},
      {"[1,2,3]", ".[-1]", "[3]"},
      {"[1,2,3]", ".[5], .[-4]", "[null,null]"},
      {R"({"b":2,"a":1})", ".[]", "[1,2]"},
      {R"({"a":"x"})", ".a.b", "[null]"},
      {R"({"a":{"b":[10,20]}})", ".a.b[1], .a[\"b\"][0], .\"a\".b[-2]", "[20,10,10]"},
      {R"({"a":1})", "..a", "[1]"},
  });
}

// A function argument must give at most one result. In binary operators the left stream is the
// outer loop, so (1, 2) + (10, 20) runs 1+10, 1+20, 2+10, 2+20. The right side of and/or is
// evaluated only for a left result that does not decide the answer, which is why false hides the
// type error and true exposes it. A map value keeps the last result of its stream, and an empty
// stream drops the key.
TEST(OverrideEvaluatorTest, Streams) {
  CheckEvaluations({
      {R"({"a":1,"b":2})", "[.a, .b]", "[[1,2]]"},
      {R"({"a":1,"b":2})", "tostring((.a, .b))",
       "error: expression produced 2 results; collect them with [...]"},
      {R"([{"a":1,"b":2},{"a":3,"b":4}])", "[.[] | (.a, .b)]", "[[1,3,2,4]]"},
      {"null", "(null, 1) // 2", "[2,1]"},
      {"[]", ".[] // 2", "[2]"},
      {"null", "(false, 3) and true", "[false,true]"},
      {"null", "false and (1 - \"a\")", "[false]"},
      {"null", "true and (1 - \"a\")", "error: operator - cannot be used with !!int and !!str"},
      {"null", "(true, false) or (1 - \"a\")",
       "error: operator - cannot be used with !!int and !!str"},
      {"null", "(1, 2) + (10, 20)", "[11,21,12,22]"},
      {"null", "{\"a\": (1, 2)}", "[{\"a\":2}]"},
      {R"({"x":[]})", "{\"a\": .x[]}", "[{}]"},
      {"null", "[.[]]", "[[]]"},
  });
}

// An interpolated stream contributes its first result, unlike a map value, which takes the last;
// an empty stream contributes no text.
TEST(OverrideEvaluatorTest, Interpolation) {
  CheckEvaluations({
      {"null", R"~("v=\((1, 2))")~", "[\"v=1\"]"},
      {"null", R"~("\(null)")~", "[\"null\"]"},
      {"null", R"~("\(1000000.0)")~", "[\"1e+06\"]"},
      {"null", R"~("\({\"a\": 1})")~", "[\"a: 1\"]"},
      {"null", R"~("\([1, 2])")~", "[\"- 1\\n- 2\"]"},
      {R"({"s":"text"})", R"~("[\(.s)]")~", "[\"[text]\"]"},
      {R"({"x":[]})", R"~("a\(.x[])b")~", "[\"ab\"]"},
      {"null", R"~("\(true)-\(2.5)")~", "[\"true-2.5\"]"},
  });
}

// Division gives a float, so 6 / 2 is 3.0 yet prints as 3. Equality tells 1 from 1.0, whereas
// ordering compares them as numbers. On maps * merges deeply and + replaces whole values. The
// repeat limit applies to the count and not to the size: 10000000 copies of "ab" pass with
// 20000000 bytes.
TEST(OverrideEvaluatorTest, Arithmetic) {
  CheckEvaluations({
      {"null", "7 / 2, 6 / 2", "[3.5,3.0]"},
      {"null", "\"\\(6 / 2)\"", "[\"3\"]"},
      {"null", "7 % 2, -7 % 2", "[1,-1]"},
      {"null", "7 % 0", "error: cannot modulo by zero"},
      {"null", "7.5 % 0 | tostring", "[\".nan\"]"},
      {"null", "1 + 2, 1 + 2.0", "[3,3.0]"},
      {"null", "1 == 1.0, 1 < 1.5, \"1\" == 1, [1] == [1]", "[false,true,true,false]"},
      {"null", "\"true\" == true, \"2.5\" == 2.5, \"1\" == 1.0, null == null, null == false",
       "[true,true,true,true,false]"},
      {"null", "null - [1]", "[[1]]"},
      {"null", "[1, 2, 1, 3] - [1]", "[[2,3]]"},
      {"null", "[1, 2] - 1", "error: !!int cannot be subtracted from !!seq"},
      {"null", "\"ab\" * 3, 3 * \"ab\", \"ab\" * 0", "[\"ababab\",\"ababab\",\"\"]"},
      {"null", "\"ab\" * -1", "error: string multiplier must be a non-negative integer"},
      {"null", "\"ab\" * 1.0", "error: string multiplier must be a non-negative integer"},
      {"null", "\"ab\" * 10000001", "error: string multiplier cannot exceed 10 million"},
      {"null", "\"ab\" * 10000000 | length", "[20000000]"},
      {R"({"m1":{"a":{"x":1},"b":1},"m2":{"a":{"y":2}}})", ".m1 * .m2, .m1 + .m2",
       R"([{"a":{"x":1,"y":2},"b":1},{"a":{"y":2},"b":1}])"},
      {R"({"m":{"a":1}})", ".m + null", "error: cannot add mapping and !!null"},
      {R"({"m":{"a":1}})", ".m * null", R"([{"a":1}])"},
      {"null", "[1] + 2, [1] + [2, 3], \"a\" + 1, true + \"x\"", R"([[1,2],[1,2,3],"a1","truex"])"},
      {"null", "\"a\" + [1]", "error: cannot add string and !!seq"},
      {"null", "true + 1", "error: operator + cannot be used with !!bool and !!int"},
      {"null", "\"a,b\" / \",\", \"\" / \"x\", \"abc\" / \"\"", R"([["a","b"],[],["a","b","c"]])"},
      {"null", "\"a\" / 1", "error: operator / cannot be used with !!str and !!int"},
      {"null", "null <= null, null >= null, null < null, null < 1, 1 > null",
       "[true,true,false,false,false]"},
      {"null", "true < false", "error: cannot compare !!bool and !!bool"},
      {"null", "1 < \"a\"", "error: cannot compare number and !!str"},
      {"null", "[1] < 2", "error: cannot compare !!seq and !!int"},
      {"null", "\"a\" < \"b\", \"b\" <= \"a\"", "[true,false]"},
      {"null", "1 - 2 - 3, 1 - -2", "[-4,3]"},
      {"null", "null + 1, \"a\" + null, [1] + null", "[1,\"a\",[1]]"},
      {"null", "null * [1]", "[[1]]"},
      {"null", "[1] * [2]", "[[2]]"},
  });
}

// Integer arithmetic is exact in 64 bits and wraps; unsigned integers beyond the signed range
// saturate; a remainder by -1 is 0 without dividing.
TEST(OverrideEvaluatorTest, IntegerArithmeticIsExact) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the first row fails if integers
  // pass through floating point.
  CheckEvaluations({
      {"null", "9007199254740993 + 0", "[9007199254740993]"},
      {"null", "9223372036854775807 + 1", "[-9223372036854775808]"},
      {"null", "-9223372036854775807 - 2", "[9223372036854775807]"},
      {"null", "4611686018427387904 * 4", "[0]"},
      {"null", "-9223372036854775808 % -1, 5 % -1", "[0,0]"},
      {"null", "-9223372036854775808 % 3", "[-2]"},
      {R"({"u":18446744073709551615})", ".u + 0, .u - 1",
       "[9223372036854775807,9223372036854775806]"},
      {R"({"u":18446744073709551615})", ".u == .u, .u > 1, .u == 9223372036854775807",
       "[true,true,false]"},
  });
}

// An assignment whose right side is empty, or whose path runs through a string, leaves the
// document unchanged. Writing past the end of a list pads it with null, but a negative index into
// a missing list is an error. The last row shows that an update leaves the input intact for later
// expressions.
TEST(OverrideEvaluatorTest, UpdateExpressions) {
  CheckEvaluations({
      {R"({"b":[]})", ".a = (.b[])", R"([{"b":[]}])"},
      {R"({"a":[]})", ".a |= (.[])", R"([{"a":[]}])"},
      {"{}", ".x[2] = 1", R"([{"x":[null,null,1]}])"},
      {R"({"n":1})", ".n += 1", R"([{"n":2}])"},
      {"{}", ".n += 1", R"([{"n":1}])"},
      {R"({"x":[]})", ".n += (.x[])", R"([{"x":[]}])"},
      {R"({"t":[1,2]})", ".t[] |= . * 10", R"([{"t":[10,20]}])"},
      {R"({"a":"x"})", ".a.b = 1", R"([{"a":"x"}])"},
      {R"({"a":1})", ".a |= . + \"x\"", R"([{"a":"1x"}])"},
      {R"({"a":{}})", ".a |= . + 1", "error: update .a: cannot add mapping and !!int"},
      {"{}", ".l[-1] = 1", "error: update .l[-1]: array index -1 is out of range"},
      {R"({"a":1})", "[.b = .a, .]", R"([[{"a":1,"b":1},{"a":1}]])"},
  });
}

TEST(OverrideEvaluatorTest, DisplayOfFloats) {
  CheckEvaluations({
      {"null",
       "[1000000.0, 123456.0, 0.0001, 0.00001, 3.0, 2.5, 1234567.0, 0.000123, 1e21, 1e-7, "
       "-0.5, 1.5e300, 100000.0] | join(\" \")",
       R"(["1e+06 123456 0.0001 1e-05 3 2.5 1.234567e+06 0.000123 1e+21 1e-07 -0.5 1.5e+300 100000"])"},
      {"null", "[1e308 * 10, -1e308 * 10] | join(\" \")", R"(["+Inf -Inf"])"},
      {"null", "(0.0 / 0.0 | tostring), (1e308 * 10 | tostring), (-1e308 * 10 | tostring)",
       R"([".nan",".inf","-.inf"])"},
  });
}

}  // namespace
}  // namespace tarsel::adapter::provider::override
