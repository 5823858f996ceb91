#include "common/structure/nesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/structure/value.h"

namespace tarsel::common::structure {
namespace {

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

std::string Indented(int levels) {
  std::string out;
  for (int i = 0; i < levels; ++i)
    out += std::string(i, ' ') + "k:\n";
  return out + std::string(levels, ' ') + "v\n";
}

TEST(CheckNesting, DeepDocumentsAreRefusedAndOrdinaryOnesPass) {
  struct Row {
    std::string what;
    std::string text;
    bool deep;
  };
  const std::vector<Row> rows = {
      {"JSON lists 100,000 deep", Repeat("[", 100000) + Repeat("]", 100000), true},
      {"JSON objects 100,000 deep", Repeat(R"({"a":)", 100000) + "1" + Repeat("}", 100000), true},
      {"unclosed JSON lists", Repeat("[", 300), true},
      {"YAML flow lists as a value", "a: " + Repeat("[", 300), true},
      {"YAML block sequences on one line", Repeat("- ", 200) + "x\n", true},
      {"YAML complex keys on one line", Repeat("? ", 200) + "x\n", true},
      {"YAML indented mappings", Indented(200), true},
      {"JSON 200 deep", Repeat("[", 200) + Repeat("]", 200), false},
      {"YAML indented 100 deep", Indented(100), false},
      {"brackets in strings and comments",
       R"({"a": "[[[[[[", "b": "\"[[[["})" + std::string("\nc: '[[[''[[' # [[[[[\n") +
           Repeat("d: \"" + Repeat("[", 300) + "\"\n", 3),
       false},
      {"brackets inside plain texts",
       "rules:\n" + Repeat("  - DOMAIN-REGEX,^" + Repeat("[a", 150) + "\n", 3), false},
      {"a block text indented far",
       "script: |\n" + Repeat(std::string(600, ' ') + "[[[[\n", 3) + "next: 1\n", false},
      {"a subscription configuration",
       "proxies:\n  - {name: a, type: ss, server: x, port: 1, plugin-opts: {mode: tls}}\n"
       "proxy-groups:\n  - name: g\n    type: select\n    proxies: [a, DIRECT]\n"
       "rules:\n  - MATCH,g\n",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Error err = CheckNesting(row.text);
    if (row.deep) {
      EXPECT_EQ(err.text(), "document nests too deeply");
    } else {
      EXPECT_FALSE(err) << err.text();
    }
  }
}

TEST(CheckNesting, TheReadersRefuseDeepDocumentsBeforeBuildingThem) {
  const std::string lists = Repeat("[", 100000) + Repeat("]", 100000);
  EXPECT_EQ(FromJSON(lists).error().text(), "document nests too deeply");
  EXPECT_EQ(FromYAML("a: " + lists).error().text(), "document nests too deeply");
  EXPECT_EQ(FromYAML(Repeat("- ", 100000) + "x").error().text(), "document nests too deeply");
  // Aliases nest deeper than the text shows: the tree walk keeps its own limit.
  std::string aliases = "a0: &a0 [x]\n";
  for (int i = 1; i < 300; ++i)
    aliases += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" +
               std::to_string(i - 1) + "]\n";
  EXPECT_EQ(FromYAML(aliases).error().text(), "document nests too deeply");
  EXPECT_TRUE(FromYAML(Repeat("[", 100) + Repeat("]", 100)));
}

}  // namespace
}  // namespace tarsel::common::structure
