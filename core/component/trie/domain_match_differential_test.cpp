// The succinct domain set and the domain trie against a plain label-by-label matcher, on
// random pattern sets (whole-label stars, "+." and leading dots, non-ASCII labels, a label that
// sorts before the wildcards) and random names. All three must agree on every name.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/unicode/lower.h"
#include "component/trie/domain.h"
#include "component/trie/domain_set.h"
#include "component/trie/domain_trie.h"

namespace tarsel::component::trie {
namespace {

std::vector<std::string> SplitLabels(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t dot = s.find('.', at);
    out.push_back(s.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
    if (dot == std::string::npos) return out;
    at = dot + 1;
  }
}

// Labels from the right; "*" in the pattern matches any one label.
bool SameTail(const std::vector<std::string>& pattern, size_t from,
              const std::vector<std::string>& host) {
  const size_t n = pattern.size() - from;
  if (host.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    const std::string& p = pattern[pattern.size() - 1 - i];
    if (p != "*" && p != host[host.size() - 1 - i]) return false;
  }
  return true;
}

bool NaiveMatch(const std::string& pattern, const std::string& host) {
  const auto p = SplitLabels(common::unicode::ToLower(pattern));
  const auto h = SplitLabels(common::unicode::ToLower(host));
  const size_t rest = p.size() - 1;
  if (p[0] == "+") return SameTail(p, 1, h) && h.size() >= rest;
  if (p[0].empty()) return SameTail(p, 1, h) && h.size() > rest;
  return h.size() == p.size() && SameTail(p, 0, h);
}

TEST(DomainMatchDifferentialTest, SetTrieAndNaiveMatcherAgree) {
  // "!" sorts before the wildcards: "b!" walks its edge before a star or "+" is tried.
  const std::vector<std::string> labels = {"a", "b", "ab", "\xC3\xBC", "*", "x", "!"};
  const std::vector<std::string> host_labels = {"a", "b", "ab", "\xC3\xBC", "\xC3\x9C",
                                                "x", "A", "c",  "b!"};
  std::mt19937 rng(20261217);
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> patterns;
    const int count = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < count; ++i) {
      std::string p;
      const int depth = 1 + static_cast<int>(rng() % 3);
      for (int d = 0; d < depth; ++d)
        p += (d ? "." : "") + pick(labels);
      const int prefix = static_cast<int>(rng() % 4);
      if (prefix == 1) p = "+." + p;
      if (prefix == 2) p = "." + p;
      if (!ValidAndSplitDomain(p).ok()) continue;
      patterns.push_back(p);
    }
    DomainSetBuilder builder;
    DomainTrie<bool> domain_trie;
    for (const auto& p : patterns) {
      ASSERT_FALSE(builder.Insert(p)) << p;
      ASSERT_FALSE(domain_trie.Insert(p, true)) << p;
    }
    auto set = builder.Build();
    for (int q = 0; q < 40; ++q) {
      std::string host;
      const int depth = 1 + static_cast<int>(rng() % 4);
      for (int d = 0; d < depth; ++d)
        host += (d ? "." : "") + pick(host_labels);
      bool naive = false;
      for (const auto& p : patterns)
        naive = naive || NaiveMatch(p, host);
      std::string context = host + " against";
      for (const auto& p : patterns)
        context += " " + p;
      EXPECT_EQ(set != nullptr && set->Has(host), naive) << "set: " << context;
      EXPECT_EQ(domain_trie.Search(host) != nullptr, naive) << "trie: " << context;
    }
  }
}

// Patterns of arbitrary pieces, valid or not: the set refuses exactly what the trie refuses,
// with the same text, and answers alike for what both took. Plain ASCII names are keyed on a
// path of their own, so capitals, stars, "+" and dots in every place are mixed in.
TEST(DomainMatchDifferentialTest, SetAndTrieTakeAndRefuseTheSamePatterns) {
  const std::vector<std::string> pieces = {"a", "B", "1", "-", "_", ".",
                                           ".", "+", "*", " ", "~", "\xC3\x9C"};
  const std::vector<std::string> host_labels = {"a", "b", "1", "ab", "-", "_", "\xC3\xBC"};
  std::mt19937 rng(20261218);
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
  };
  for (int round = 0; round < 400; ++round) {
    DomainSetBuilder builder;
    DomainTrie<bool> domain_trie;
    std::string context = "patterns:";
    for (int i = 0; i < 4; ++i) {
      std::string p;
      const int length = 1 + static_cast<int>(rng() % 7);
      for (int k = 0; k < length; ++k)
        p += pick(pieces);
      const Error by_set = builder.Insert(p);
      const Error by_trie = domain_trie.Insert(p, true);
      ASSERT_EQ(static_cast<bool>(by_set), static_cast<bool>(by_trie)) << "'" << p << "'";
      if (by_set) {
        EXPECT_EQ(by_set.text(), by_trie.text());
      } else {
        context += " '" + p + "'";
      }
    }
    auto set = builder.Build();
    for (int q = 0; q < 30; ++q) {
      std::string host;
      const int depth = 1 + static_cast<int>(rng() % 4);
      for (int d = 0; d < depth; ++d)
        host += (d ? "." : "") + pick(host_labels);
      EXPECT_EQ(set != nullptr && set->Has(host), domain_trie.Search(host) != nullptr)
          << host << " against " << context;
    }
  }
}

}  // namespace
}  // namespace tarsel::component::trie
