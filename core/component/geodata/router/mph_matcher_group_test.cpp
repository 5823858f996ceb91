/*
 * Tests the hash-table matcher on chosen names and then against the succinct matcher, which serves
 * as an independent reference. Both are built from the same records through the public builders,
 * so lower-casing and record translation are covered as well as the table itself.
 */
#include "component/geodata/router/mph_matcher_group.h"

#include <random>

#include <gtest/gtest.h>

#include "component/geodata/router/matchers.h"

namespace tarsel::component::geodata::router {
namespace {

DomainMatcherPtr Mph(const std::vector<Domain>& records) {
  auto m = NewMphMatcherGroup(records);
  EXPECT_TRUE(m.ok()) << m.error().text();
  // EXPECT_TRUE records a failure without stopping the test, hence the null result, which the
  // loops below assert on before use.
  return m.ok() ? *m : nullptr;
}

DomainMatcherPtr Succinct(const std::vector<Domain>& records) {
  auto m = NewSuccinctMatcherGroup(records);
  EXPECT_TRUE(m.ok()) << m.error().text();
  return m.ok() ? *m : nullptr;
}

TEST(MphMatcherTest, RecordKindsOfBothMatchers) {
  struct Case {
    Domain record;
    std::vector<std::string> both;
    std::vector<std::string> neither;
    // Names that differ from a keyword in case: the automaton folds letters, while the succinct
    // matcher searches the name as given.
    std::vector<std::string> mph_only;
  };
  const Case cases[] = {
      {{RootDomain, "a.example", {}}, {"a.example", "x.a.example"}, {"xa.example", "example"}, {}},
      {{Full, "example.com", {}}, {"example.com"}, {"www.example.com", "com"}, {}},
      {{Plain, "xam", {}}, {"example.com"}, {"foo.org"}, {"EXAMPLE.COM"}},
      {{Regex, "^a[0-9]\\.example$", {}}, {"a1.example"}, {"ab.example"}, {}},
  };
  for (const auto& c : cases) {
    auto mph = Mph({c.record});
    auto succinct = Succinct({c.record});
    ASSERT_TRUE(mph && succinct);
    for (const auto& n : c.both) {
      EXPECT_TRUE(mph->ApplyDomain(n)) << c.record.Value << " " << n;
      EXPECT_TRUE(succinct->ApplyDomain(n)) << c.record.Value << " " << n;
    }
    for (const auto& n : c.neither) {
      EXPECT_FALSE(mph->ApplyDomain(n)) << c.record.Value << " " << n;
      EXPECT_FALSE(succinct->ApplyDomain(n)) << c.record.Value << " " << n;
    }
    for (const auto& n : c.mph_only) {
      EXPECT_TRUE(mph->ApplyDomain(n)) << c.record.Value << " " << n;
      EXPECT_FALSE(succinct->ApplyDomain(n)) << c.record.Value << " " << n;
    }
  }
  // The shorter keyword lies inside the path of the longer one.
  EXPECT_TRUE(Mph({{Plain, "c", {}}, {Plain, "bcd", {}}})->ApplyDomain("cd"));
  EXPECT_FALSE(NewMphMatcherGroup({{Regex, "(", {}}}).ok());
  // A trailing dot separates the two builders: the table stores any text, the domain set refuses
  // this one.
  EXPECT_TRUE(NewMphMatcherGroup({{RootDomain, "a.example.", {}}}).ok());
  EXPECT_FALSE(NewSuccinctMatcherGroup({{RootDomain, "a.example.", {}}}).ok());
  // 7 lies outside the enum, so the message shows the number in place of a name.
  auto bad = NewMphMatcherGroup({{7, "x", {}}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "unsupported domain type 7");
  EXPECT_EQ(Mph({{Full, "a", {}}, {Plain, "b", {}}})->Count(), 2);
  // An empty list still puts the placeholder rule "empty___" in the table. It is an exact rule,
  // and neither ".x" nor the whole name equals it.
  EXPECT_FALSE(Mph({})->ApplyDomain("empty___.x"));
}

// Random lists of domain and full records (tables of many sizes, so many seeds and buckets):
// the two matchers agree on every name.
TEST(MphMatcherTest, AgreesWithTheSuccinctMatcherOnRandomLists) {
  // The fixed seed repeats the same lists on every run, so a reported round can be reproduced.
  std::mt19937 rng(4242);
  // Six labels at depths one to three allow only 6 + 36 + 216 = 258 names, so long lists contain
  // duplicates and queries often hit.
  const std::vector<std::string> labels = {"a", "b", "cd", "example", "x1", "zz"};
  auto name = [&](int depth) {
    std::string s;
    for (int d = 0; d < depth; ++d)
      s += (d ? "." : "") + labels[rng() % labels.size()];
    return s;
  };
  for (int round = 0; round < 60; ++round) {
    std::vector<Domain> records;
    // The first 30 rounds use 1 to 8 records, the later ones 1 to 300.
    const int count = 1 + static_cast<int>(rng() % (round < 30 ? 8 : 300));
    for (int i = 0; i < count; ++i) {
      records.push_back({rng() % 2 ? RootDomain : Full, name(1 + static_cast<int>(rng() % 3)), {}});
    }
    auto mph = Mph(records);
    auto succinct = Succinct(records);
    ASSERT_TRUE(mph && succinct);
    for (int q = 0; q < 60; ++q) {
      // Up to four labels, one more than any record has, so queries also fall below the deepest
      // domain records.
      const std::string n = name(1 + static_cast<int>(rng() % 4));
      EXPECT_EQ(mph->ApplyDomain(n), succinct->ApplyDomain(n)) << n << " round " << round;
    }
  }
}

}  // namespace
}  // namespace tarsel::component::geodata::router
