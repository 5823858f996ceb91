/*
 * Runs tables of rows through the built-in functions of override expressions. A row holds an input
 * document, an expression to run on it and the expected outcome. The outcome is either the stream
 * of results written as one list or the error text after `error: `. So `[]` means that no value
 * came out, `[[]]` that one empty array did, and `[true,false]` that the expression gave two
 * values. Many rows join several calls with commas to check them on the same input.
 */
#include <gtest/gtest.h>

#include "adapter/provider/override/test_support.h"

namespace tarsel::adapter::provider::override {
namespace {

using testing::CheckEvaluations;

// Zero, the empty string and the empty array count as true, so `not` gives false for them.
// `length` of a scalar measures its text in bytes: `é` takes two, which makes 6 for `héllo`, and
// 1000000.0 is written `1e+06`, which makes 5. Keys of a mapping come out sorted. A wrong argument
// count names the accepted counts in brackets, and both `,` and `;` separate arguments here.
TEST(OverrideFunctionsTest, Basics) {
  CheckEvaluations({
      {"0", "not", "[false]"},
      {"\"\"", "not", "[false]"},
      {"[]", "not", "[false]"},
      {"null", "not", "[true]"},
      {"null", "[1, 1.5, \"a\", null, true, [], {}] | map(type)",
       R"([["!!int","!!float","!!str","!!null","!!bool","!!seq","!!map"]])"},
      {"\"h\xC3\xA9llo\"", "length", "[6]"},
      {"null", "1000000.0 | length", "[5]"},
      {"{}", "length", "[0]"},
      {"null", "length", "[0]"},
      {"null", "true | length", "[4]"},
      {"null", "2.5 | length", "[3]"},
      {"[5,6]", "keys", "[[0,1]]"},
      {R"({"b":1,"a":2})", "keys", R"([["a","b"]])"},
      {"\"s\"", "keys", "error: keys cannot be used with !!str"},
      {"null", "not(1)", "error: not expects [0] arguments, got 1"},
      {"[]", "join(\"-\"; \"x\")", "error: join expects [1] arguments, got 2"},
      {"[]", "flatten(1, 2)", "error: flatten expects [0 1] arguments, got 2"},
      {"\"a\"", "test", "error: test expects [1 2] arguments, got 0"},
  });
}

// An index has to be an integer: `has(1.0)` is false although index 1 exists, while `has(-1)`
// finds an element. A mapping refuses a number as key, yet a string input just gives false.
// `select` passes 0, drops false and missing values, and gives nothing when its condition gives
// nothing, as `.x[]` does on an empty array.
TEST(OverrideFunctionsTest, HasSelectAllAny) {
  CheckEvaluations({
      {"[1,2]", "has(-1), has(2), has(1.0), has(0)", "[true,false,false,true]"},
      {R"({"a":1})", "has(\"a\"), has(\"b\")", "[true,false]"},
      {R"({"a":1})", "has(1)", "error: has argument 1 must be a string"},
      {"\"abc\"", "has(\"a\")", "[false]"},
      {R"({"a":0})", "select(.a)", R"([{"a":0}])"},
      {R"({"a":false})", "select(.a)", "[]"},
      {"{}", "select(.a)", "[]"},
      {R"({"x":[]})", "select(.x[])", "[]"},
      {"[1, null]", "all, any", "[false,true]"},
      {"[]", "all, any", "[true,false]"},
      {"{}", "all", "error: all only supports arrays, got !!map"},
  });
}

// `join` writes null and nested arrays as empty text but keeps their separators, so the five
// elements become `a`, `1`, nothing, `true`, nothing: `a-1--true-`. Splitting null gives no value
// at all, whereas splitting the empty string gives one array. An empty separator cuts between
// characters, not bytes, so `é` stays whole.
TEST(OverrideFunctionsTest, JoinSplit) {
  CheckEvaluations({
      {R"(["a",1,null,true,[1]])", "join(\"-\")", R"(["a-1--true-"])"},
      {"\"a\"", "join(\"-\")", "error: join requires array input"},
      {"[]", "join(1)", "error: join argument 1 must be a string"},
      {"null", "split(\",\")", "[]"},
      {"\"\"", "split(\",\")", R"([[""]])"},
      {"\"\"", "split(\"\")", "[[]]"},
      {"\"abc\"", "split(\"\")", R"([["a","b","c"]])"},
      {"\"a\xC3\xA9\"", "split(\"\")", "[[\"a\",\"\xC3\xA9\"]]"},
      {"\"a,,b\"", "split(\",\")", R"([["a","","b"]])"},
      {"1", "split(\",\")", "error: split requires string input"},
      {"\"a\"", "split(1)", "error: split argument 1 must be a string"},
  });
}

// Sorting ranks null, false, true, numbers, strings and then arrays. One array beside a number is
// accepted, but two arrays give an error. Equal numbers keep their input order, as 1.0 before 1
// shows. `unique` merges scalars across types and keeps the first, so 1, `"1"` and 1.0 become 1,
// but it keeps `[1]` and `["1"]` apart. The depth of `flatten` is checked even for an empty array,
// and 0 leaves the input unchanged.
TEST(OverrideFunctionsTest, SortUniqueFlattenReverse) {
  CheckEvaluations({
      {R"([3,"b",null,true,1.5,"a",false])", "sort", R"([[null,false,true,1.5,3,"a","b"]])"},
      {"[[1],2]", "sort", "[[2,[1]]]"},
      {"[[1],[2]]", "sort", "error: sort only supports scalar array values in override-expr"},
      {"{}", "sort", "error: sort only supports arrays in override-expr, got !!map"},
      {"[2, 1.0, 1]", "sort", "[[1.0,1,2]]"},
      {R"([1,"1",1.0,2,1])", "unique", "[[1,2]]"},
      {R"([[1],["1"]])", "unique", R"([[[1],["1"]]])"},
      {R"([null,"null"])", "unique", "[[null]]"},
      {"{}", "unique", "error: unique only supports arrays, got !!map"},
      {"[1,[2,[3]]]", "flatten", "[[1,2,3]]"},
      {"[1,[2,[3]]]", "flatten(1)", "[[1,2,[3]]]"},
      {"[1,[2,[3]]]", "flatten(0)", "[[1,[2,[3]]]]"},
      {"[]", "flatten(-1)", "error: flatten depth must be a non-negative integer"},
      {"[]", "flatten(1.5)", "error: flatten depth must be a non-negative integer"},
      {"[]", "flatten(1.0)", "error: flatten depth must be a non-negative integer"},
      {"{}", "flatten", "error: flatten only supports arrays, got !!map"},
      {"[1,2,3]", "reverse", "[[3,2,1]]"},
      {"\"ab\"", "reverse", "error: reverse only supports arrays, got !!str"},
  });
}

// `tostring` writes arrays and mappings as YAML with sorted keys and no final newline, quoting
// strings such as `true` or `1e3` that could be read as another type. `tonumber` gives a float for
// an integer too large for 64 bits, and for `1_000`. A hexadecimal fraction needs an exponent:
// `0x1p3` is 1 * 2^3 = 8.0, but `0x1.8` fails.
TEST(OverrideFunctionsTest, Conversions) {
  // The `downcase` literals are split in two because a hex escape takes every hex digit that
  // follows, so the `A` or `a` would become part of it.
  CheckEvaluations({
      {"1", "tostring", R"(["1"])"},
      {"[1,2]", "tostring", "[\"- 1\\n- 2\"]"},
      {"null", "tostring", R"(["null"])"},
      {"null", "1000000.0 | tostring", R"(["1e+06"])"},
      {R"({"b":{"c":[1,{"d":"true"}]},"a":"1"})", "tostring",
       "[\"a: \\\"1\\\"\\nb:\\n    c:\\n        - 1\\n        -   d: \\\"true\\\"\"]"},
      {R"(["true","1","null","~","1e3","","yes","x y","0x1F",".inf"])", "tostring",
       "[\"- \\\"true\\\"\\n- \\\"1\\\"\\n- \\\"null\\\"\\n- \\\"~\\\"\\n- \\\"1e3\\\"\\n- "
       "\\\"\\\"\\n- \\\"yes\\\"\\n- x y\\n- \\\"0x1F\\\"\\n- \\\".inf\\\"\"]"},
      {"\"0x1F\"", "tonumber", "[31]"},
      {"\"0o17\"", "tonumber", "[15]"},
      {"\"0b101\"", "tonumber", "error: cannot convert \"0b101\" to number"},
      {"\"1.5\"", "tonumber", "[1.5]"},
      {"\"1e3\"", "tonumber", "[1000.0]"},
      {"\"+7\"", "tonumber", "[7]"},
      {"\" 7\"", "tonumber", "error: cannot convert \" 7\" to number"},
      {"\"12345678901234567890\"", "tonumber", "[1.2345678901234567e+19]"},
      {"\"0x1p3\"", "tonumber", "[8.0]"},
      {"\"0x1\"", "tonumber", "[1]"},
      {"\"0x1.8\"", "tonumber", "error: cannot convert \"0x1.8\" to number"},
      {"\"-Inf\"", "tonumber | tostring", R"(["-.inf"])"},
      {"\"NaN\"", "tonumber | tostring", R"([".nan"])"},
      {"\"1_000\"", "tonumber", "[1000.0]"},
      {"\"abc\"", "tonumber", "error: cannot convert \"abc\" to number"},
      {"2.5", "tonumber", "[2.5]"},
      {"true", "tonumber", "error: tonumber requires string or number input"},
      {"\"h\xC3\xA9llo \xC3\x9F\"", "upcase", "[\"H\xC3\x89LLO \xC3\x9F\"]"},
      {"\"\xC3\x89"
       "A\"",
       "downcase",
       "[\"\xC3\xA9"
       "a\"]"},
      {"\"\\u00a0 x y\\u3000\\n\"", "trim", R"(["x y"])"},
      {"1", "upcase", "error: upcase requires string input"},
      {"1", "trim", "error: trim requires string input"},
  });
}

// The check goes down into containers: a mapping needs the wanted keys with values that contain
// the wanted ones, and strings match by substring even inside arrays, so `["xaby"]` contains
// `["ab"]`. Numbers of different types differ here, so 1 does not contain 1.0, unlike in `unique`.
TEST(OverrideFunctionsTest, Contains) {
  CheckEvaluations({
      {"\"abc\"", "contains(\"b\"), contains(\"\")", "[true,true]"},
      {R"({"a":1,"b":1})", "contains({\"b\": 1})", "[true]"},
      {R"({"a":{"x":"yz"}})", "contains({\"a\": {\"x\": \"y\"}})", "[true]"},
      {"[1,2]", "contains([1])", "[true]"},
      {"[1,2]", "contains(1)", "error: !!int cannot check contained in !!seq"},
      {R"({"a":1})", "contains(1)", "error: !!int cannot check contained in !!map"},
      {R"(["xaby"])", "contains([\"ab\"])", "[true]"},
      {"1", "contains(1), contains(1.0)", "[true,false]"},
      {"\"1\"", "contains(1)", "error: contains argument 1 must be a string"},
      {"1", "contains([1])", "error: !!seq cannot check contained in !!int"},
      {"[1]", "contains([])", "[true]"},
  });
}

// The options argument accepts `g` or empty text; other flags go inside the pattern, as in `(?i)`.
// Without `(?s)` a dot stops at a newline, and `^` matches only at the start of the text.
TEST(OverrideFunctionsTest, Regex) {
  // `sub` replaces every match, empty ones included. For `baaac` and `a*` it writes `-` at the
  // start, keeps `b`, turns `aaa` into `-`, keeps `c` and writes `-` at the end, with no extra
  // empty match right after `aaa`. Arguments are evaluated on the input, so `sub(.; "X")` uses
  // `a.c` as its own pattern.
  CheckEvaluations({
      {"\"abc\"", "test(\"a\", \"g\"), test(\"a\"), test(\"^b\"), test(\"a\", \"\")",
       "[true,true,false,true]"},
      {"\"abc\"", "test(\"a\", \"i\")", "error: unsupported test options \"i\""},
      {"\"abc\"", "test(\"(\")", "error: invalid regular expression: missing ): ("},
      {"\"ABC\"", "test(\"(?i)abc\")", "[true]"},
      {"\"a\\nb\"", "test(\"a.b\"), test(\"^b\"), test(\"(?s)a.b\")", "[false,false,true]"},
      {"1", "test(\"a\")", "error: test requires string input"},
      {"1", "test(\"a\", 1)", "error: test argument 2 must be a string"},
      {"\"a\"", "test(1)", "error: test argument 1 must be a string"},
      {"\"banana\"", "sub(\"(a)\", \"[$1]\")", R"(["b[a]n[a]n[a]"])"},
      {"\"banana\"", "sub(\"a\"; \"o\")", R"(["bonono"])"},
      {"\"abc\"", "sub(\"x*\", \"-\")", R"(["-a-b-c-"])"},
      {"\"baaac\"", "sub(\"a*\", \"-\")", R"(["-b-c-"])"},
      {"\"abc\"", "sub(\"(\", \"x\")", "error: invalid regular expression: missing ): ("},
      {"\"abc\"", "sub(\"b\", 1)", "error: sub argument 2 must be a string"},
      {"1", "sub(\"b\", \"x\")", "error: sub requires string input"},
      {"\"a.c\"", "sub(.; \"X\"), test(. + \"d\")", R"(["X",false])"},
      {"\"a\"", "test(. + \"(\")", "error: invalid regular expression: missing ): a("},
  });
}

// Entries of an array carry integer keys, which `from_entries` refuses, so the two functions undo
// each other only for mappings. `map` visits a mapping in key order, which puts the value under
// `a` first.
TEST(OverrideFunctionsTest, StreamFunctions) {
  // A comma inside `map` is a stream, not a second argument, and its left side runs over all
  // elements before the right: `map(., . * 10)` on `[1,2]` gives 1, 2, 10, 20. `map_values` takes
  // the first value its expression gives and keeps the old element when there is none, hence
  // `[[],3]`.
  CheckEvaluations({
      {"[]", "to_entries", "[[]]"},
      {"{}", "to_entries", "[[]]"},
      {"{}", "with_entries(.)", "[{}]"},
      {"null", "to_entries", "[]"},
      {R"(["x"])", "to_entries", R"([[{"key":0,"value":"x"}]])"},
      {R"(["x"])", "to_entries | from_entries",
       "error: entry 0 key must be a string in override-expr"},
      {R"({"a":5})", "with_entries(.value = 1)", R"([{"a":1}])"},
      {R"({"a":5,"tfo":true})", "with_entries(select(.key != \"tfo\"))", R"([{"a":5}])"},
      {"1", "to_entries", "error: !!int has no keys"},
      {"1", "to_entries(1)", "error: to_entries expects no arguments"},
      {"[1]", "from_entries", "error: entry 0 must be a mapping"},
      {R"([{"value":1}])", "from_entries", "error: entry 0 has no key"},
      {R"([{"key":"a"}])", "from_entries", "error: entry 0 has no value"},
      {"{}", "from_entries", "error: from_entries only supports arrays"},
      {"[]", "with_entries(.)", "error: with_entries only supports mappings, got !!seq"},
      {"{}", "with_entries", "error: with_entries expects an expression"},
      {R"({"b":{"a":2},"a":{"a":1}})", "map(.a)", "[[1,2]]"},
      {"null", "map(.a)", "error: map: expected array or mapping, got !!null"},
      {"[1,2]", "map(., . * 10)", "[[1,2,10,20]]"},
      {"[1,2]", "map(.)", "[[1,2]]"},
      {"[1,2]", "map", "error: map expects an expression"},
      {"[1,2,3]", "filter(. > 1)", "[[2,3]]"},
      {R"([2,0,"s"])", "all_c(. > 1)", "[false]"},
      {"[]", "any_c(.x), all_c(.x)", "[false,true]"},
      {"[1]", "all_c", "error: all_c expects a condition"},
      {"{}", "any_c(.)", "error: any_c only supports arrays, got !!map"},
      {R"({"a":1,"b":2})", "map_values(. + 1)", R"([{"a":2,"b":3}])"},
      {"[[1,2],[3]]", "map_values(.[])", "[[1,3]]"},
      {"[[],[3]]", "map_values(.[])", "[[[],3]]"},
      {"\"s\"", "map_values(.x)", "error: map_values only supports arrays and mappings, got !!str"},
      {"[]", "map_values", "error: map_values expects an expression"},
  });
}

}  // namespace
}  // namespace tarsel::adapter::provider::override
