#include <gtest/gtest.h>

#include "adapter/provider/override/paths.h"
#include "adapter/provider/override/test_support.h"

namespace tarsel::adapter::provider::override {
namespace {

using testing::ApplyTo;
using testing::CanonicalJSON;

struct StatementCase {
  std::string entry;
  std::string expr;
  std::string want;  // entry JSON, or "error: ..."
};

void CheckStatements(const std::vector<StatementCase>& cases) {
  for (const StatementCase& c : cases) {
    const std::string want = c.want.starts_with("error: ") ? c.want : CanonicalJSON(c.want);
    EXPECT_EQ(ApplyTo(c.entry, c.expr), want) << c.expr << " on " << c.entry;
  }
}

TEST(OverrideStatementsTest, Assignments) {
  CheckStatements({
      {"{}", ".a.b = 1", R"({"a":{"b":1}})"},
      {R"({"a":"x"})", ".a.b = 1", R"({"a":"x"})"},
      {R"({"list":[0]})", ".list[3] = 1", R"({"list":[0,null,null,1]})"},
      {R"({"list":[]})", ".list[-1] = 1",
       "error: update .list[-1]: array index -1 is out of range"},
      {"{}", ".a[] = 1", R"({"a":null})"},
      {"{}", "(.a[]) = 1", "{}"},
      {R"({"tags":[1,2]})", ".tags[] |= . + 1", R"({"tags":[2,3]})"},
      {R"({"tags":{"x":1,"y":2}})", ".tags[] |= . + 1", R"({"tags":{"x":2,"y":3}})"},
      {R"({"servers":[{"port":443},{"port":80},{"port":443,"tls":false}]})",
       "(.servers[] | select(.port == 443) | .tls) = true",
       R"({"servers":[{"port":443,"tls":true},{"port":80},{"port":443,"tls":true}]})"},
      {R"({"a":1})", ". = 5", "error: root expression must produce a mapping, got !!int"},
      {R"({"a":1})", ". |= . + {\"b\": 2}", R"({"a":1,"b":2})"},
      {R"({"a":1})", ". = {\"z\": 0}", R"({"z":0})"},
      {R"({"a":1})", "(.) = {\"z\": 0}", R"({"z":0})"},
      {R"({"a":1})", "(select(.a == 1) | .) = 3",
       "error: root expression must produce a mapping, got !!int"},
      {R"({"a":1})", ".a = 1 | .b = .a", R"({"a":1,"b":1})"},
      {R"({"n":1,"k":2})", ".n += 1 | .m -= 2 | .k *= 3", R"({"n":2,"m":2,"k":6})"},
      {"{}", ".k *= 3", "error: update .k: operator * cannot be used with !!null and !!int"},
      {R"({"x":[]})", ".a = (.x[])", R"({"x":[]})"},
      {R"({"x":[]})", ".a += (.x[])", R"({"x":[]})"},
      {R"({"a":{}})", ".a += 1", "error: update .a: cannot add mapping and !!int"},
      {R"({"s":[{"a":{}}]})", "(.s[] | .a) += 1",
       "error: update selected path: cannot add mapping and !!int"},
      {R"({"a":1})", ".a = (1, 2)",
       "error: expression produced 2 results; collect them with [...]"},
      {R"({"a":1})", "(select(.x[]) | .a) = 2", R"({"a":1})"},
      {R"({"a":[1,2]})", "(.a[-1]) = 9 | (.a[-5]) = 0", R"({"a":[1,9]})"},
      {R"({"a":[1,2]})", "(.a[5]) = 9", R"({"a":[1,2,null,null,null,9]})"},
      {R"({"m":{"b":1,"a":2}})", "(.m[]) |= . * 10", R"({"m":{"a":20,"b":10}})"},
  });
}

TEST(OverrideStatementsTest, EveryPlaceGetsItsOwnCopy) {
  CheckStatements({
      {R"({"s":[{},{}]})", "(.s[] | .l) = [1] | .s[0].l[0] = 2", R"({"s":[{"l":[2]},{"l":[1]}]})"},
  });
}

TEST(OverrideStatementsTest, Deletions) {
  CheckStatements({
      {R"({"a":{"b":1},"c":2})", "del(.a, .a.b)", R"({"c":2})"},
      {R"({"list":[1,2,3]})", "del(.list[0], .list[0])", R"({"list":[2,3]})"},
      {R"({"list":[1,2,3]})", "del(.list[0], .list[1])", R"({"list":[3]})"},
      {R"({"list":[1,2,3]})", "del(.list[-1])", R"({"list":[1,2]})"},
      {R"({"a":1,"b":2})", "del(.[])", "{}"},
      {R"({"a":1})", "del(.missing.key)", R"({"a":1})"},
      {R"({"s":[{"a":1,"b":2},{"a":3}]})", "del(.s[].a)", R"({"s":[{"b":2},{}]})"},
      {R"({"s":[1,2]})", "del(.s[5], .s.x, .[0])", R"({"s":[1,2]})"},
  });
}

TEST(OverrideStatementsTest, Filters) {
  CheckStatements({
      {R"({"x":[]})", ".x[]", "error: filter expression produced no result; a mapping is required"},
      {R"({"a":1})", "\"text\"", "error: filter expression must produce a mapping, got !!str"},
      {R"({"a":1})", ".", R"({"a":1})"},
      {R"({"a":1,"tfo":true})", "with_entries(select(.key != \"tfo\")) | .udp = true",
       R"({"a":1,"udp":true})"},
      {R"({"a":1})", "{\"b\": .a}", R"({"b":1})"},
  });
}

TEST(OverrideStatementsTest, EarlierStatementsStayAfterAnError) {
  Value after;
  EXPECT_EQ(ApplyTo(R"({"a":1})", ".udp = true | . = 1 | .never = 1", &after),
            "error: root expression must produce a mapping, got !!int");
  EXPECT_EQ(testing::Canonical(after), CanonicalJSON(R"({"a":1,"udp":true})"));
}

}  // namespace
}  // namespace tarsel::adapter::provider::override
