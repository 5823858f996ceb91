#include "component/trie/domain_trie.h"

#include <gtest/gtest.h>

namespace tarsel::component::trie {
namespace {

TEST(ValidAndSplitDomainTest, SplitsAndLowersLabels) {
  struct Case {
    std::string domain;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"Example.COM", {"example", "com"}},
      {".example.com", {"", "example", "com"}},
      {"+.example.com", {"+", "example", "com"}},
      {"a.*.example.com", {"a", "*", "example", "com"}},
      {"*", {"*"}},
      {"BÜCHER.Example", {"bücher", "example"}},
  };
  for (const auto& c : cases) {
    auto labels = ValidAndSplitDomain(c.domain);
    ASSERT_TRUE(labels.ok()) << c.domain << ": " << labels.error().text();
    EXPECT_EQ(*labels, c.labels) << c.domain;
  }
}

TEST(ValidAndSplitDomainTest, RefusesWithTheReason) {
  struct Case {
    std::string domain;
    std::string text;
  };
  const Case cases[] = {
      {"", R"(invalid domain "": domain is empty)"},
      {"example.com.", R"(invalid domain "example.com.": trailing dot is not allowed)"},
      {" example.com", R"(invalid domain " example.com": leading whitespace is not allowed)"},
      {"\u3000example.com",
       "invalid domain \"\u3000example.com\": leading whitespace is not allowed"},
      {"example.com\t", R"(invalid domain "example.com\t": trailing whitespace is not allowed)"},
      {"a..com", R"(invalid domain "a..com": label 2 is empty)"},
      {"a.b..", R"(invalid domain "a.b..": trailing dot is not allowed)"},
      {"a.+.b", R"(invalid domain "a.+.b": "+" wildcard is only allowed in the first label)"},
      {"+", R"(invalid domain "+": "+" wildcard must be followed by another label)"},
      {"a*.b", R"(invalid domain "a*.b": "*" wildcard must occupy the entire label 1)"},
      {"x.a+.b", R"(invalid domain "x.a+.b": "+" wildcard must occupy the entire label 2)"},
      {"a.", R"(invalid domain "a.": trailing dot is not allowed)"},
      {"a..", R"(invalid domain "a..": trailing dot is not allowed)"},
      {"a.b.", R"(invalid domain "a.b.": trailing dot is not allowed)"},
      {"a..b", R"(invalid domain "a..b": label 2 is empty)"},
  };
  for (const auto& c : cases) {
    auto labels = ValidAndSplitDomain(c.domain);
    ASSERT_FALSE(labels.ok()) << c.domain;
    EXPECT_EQ(labels.error().text(), c.text);
    EXPECT_TRUE(Is(labels.error(), kInvalidDomain));
  }
}

// Answers of a trie, before and after Optimize.
void ExpectAnswers(const DomainTrie<std::string>& trie,
                   const std::vector<std::pair<std::string, std::string>>& expected) {
  for (const auto& [host, value] : expected) {
    const auto* node = trie.Search(host);
    if (value.empty()) {
      EXPECT_EQ(node, nullptr) << host;
    } else {
      ASSERT_NE(node, nullptr) << host;
      EXPECT_EQ(node->Data(), value) << host;
    }
  }
}

TEST(DomainTrieTest, MatchingRules) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<std::pair<std::string, std::string>> answers;  // "" = nothing
  };
  const Case cases[] = {
      {{{"+.example.com", "P"}},
       {{"example.com", "P"}, {"a.b.example.com", "P"}, {"com", ""}, {"xexample.com", ""}}},
      {{{".example.com", "D"}},
       {{"a.example.com", "D"}, {"a.b.example.com", "D"}, {"example.com", ""}}},
      {{{"*.example.com", "S"}},
       {{"a.example.com", "S"}, {"example.com", ""}, {"a.b.example.com", ""}}},
      {{{"*.example.com", "A"}, {"+.example.com", "B"}},
       {{"a.example.com", "A"}, {"x.a.example.com", "B"}, {"example.com", "B"}}},
      {{{".example.com", "A"}, {"a.example.com", "B"}},
       {{"a.example.com", "B"}, {"x.a.example.com", "A"}}},
      {{{"a.*.example.com", "S"}}, {{"a.b.example.com", "S"}, {"a.example.com", ""}}},
      {{{"example.com", "E"}},
       {{"EXAMPLE.Com", "E"},
        {"example.com.", ""},
        {" example.com", ""},
        {"example.com ", ""},
        {".example.com", ""},
        {"www.example.com", ""}}},
      {{{"example.com", "first"}, {"example.com", "second"}}, {{"example.com", "second"}}},
      {{{"bücher.example", "U"}}, {{"BÜCHER.example", "U"}}},
      {{{"*.*.example", "2"}, {"b.*.example", "B"}},
       {{"b.x.example", "B"}, {"c.x.example", "2"}, {"x.example", ""}}},
  };
  for (const auto& c : cases) {
    DomainTrie<std::string> trie;
    for (const auto& [pattern, value] : c.entries) {
      ASSERT_FALSE(trie.Insert(pattern, value)) << pattern;
    }
    ExpectAnswers(trie, c.answers);
    trie.Optimize();
    ExpectAnswers(trie, c.answers);
  }
}

TEST(DomainTrieTest, BadPatternChangesNothing) {
  DomainTrie<int> trie;
  Error err = trie.Insert("a.+.b", 1);
  ASSERT_TRUE(err);
  EXPECT_TRUE(Is(err, kInvalidDomain));
  EXPECT_EQ(trie.Search("b"), nullptr);
  EXPECT_EQ(trie.Search("a.x.b"), nullptr);
}

TEST(DomainTrieTest, ManySiblingsSurviveOptimize) {
  // Nodes go from inline child to map and back to inline form through Optimize.
  DomainTrie<int> trie;
  for (int i = 0; i < 50; ++i)
    ASSERT_FALSE(trie.Insert("h" + std::to_string(i) + ".example", i));
  ASSERT_FALSE(trie.Insert("only.child.test", 99));
  trie.Optimize();
  for (int i = 0; i < 50; ++i) {
    const auto* node = trie.Search("h" + std::to_string(i) + ".example");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Data(), i);
  }
  EXPECT_EQ(trie.Search("only.child.test")->Data(), 99);
  EXPECT_EQ(trie.Search("h50.example"), nullptr);
}

}  // namespace
}  // namespace tarsel::component::trie
