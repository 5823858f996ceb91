// 100,000 random host names against 10,000 DOMAIN-SUFFIX rules: looked up in a domain trie
// (the way rule sets hold them), walked one rule after the other, and looked up in the rule
// index (the way the tunnel walks a rule list). Prints matches per second of each and the
// speed-ups over the walk.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "component/trie/domain_trie.h"
#include "rules/bench/bench_walk.h"
#include "rules/common/host_rules.h"
#include "rules/index/rule_index.h"

namespace {

using namespace tarsel;
using rules::bench::RandomLabel;

constexpr size_t kRules = 10'000;
constexpr size_t kHosts = 100'000;

struct Fixture {
  std::vector<std::string> suffixes;
  std::vector<std::string> hosts;
  std::vector<std::shared_ptr<rules::common::DomainSuffix>> rules;
  component::trie::DomainTrie<int> trie;
  std::unique_ptr<rules::index::RuleIndex> index;

  Fixture() {
    std::mt19937 rng(12345);
    auto label = [&rng](size_t min, size_t max) { return RandomLabel(rng, min, max); };
    const char* tlds[] = {"com", "net", "org", "io", "cn", "example"};
    std::uniform_int_distribution<size_t> tld(0, std::size(tlds) - 1);
    for (size_t i = 0; i < kRules; ++i)
      suffixes.push_back(label(4, 12) + "." + tlds[tld(rng)]);
    // Half the hosts lie below a rule's suffix, half are unrelated names.
    std::uniform_int_distribution<size_t> pick(0, kRules - 1);
    for (size_t i = 0; i < kHosts; ++i) {
      const std::string base =
          i % 2 == 0 ? suffixes[pick(rng)] : label(4, 12) + "." + tlds[tld(rng)];
      hosts.push_back(i % 4 < 2 ? label(3, 8) + "." + base : base);
    }
    for (size_t i = 0; i < kRules; ++i) {
      rules.push_back(rules::common::NewDomainSuffix(suffixes[i], "R" + std::to_string(i)));
      (void)trie.Insert("+." + suffixes[i], static_cast<int>(i));
    }
    trie.Optimize();
    index = std::make_unique<rules::index::RuleIndex>(
        rules::common::RuleList(rules.begin(), rules.end()));
  }
};

Fixture& Data() {
  static Fixture fixture;
  return fixture;
}

double trieRate = 0;
double linearRate = 0;
double indexRate = 0;

using rules::bench::RecordRate;

void BM_Trie(benchmark::State& state) {
  Fixture& f = Data();
  size_t i = 0;
  size_t found = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    found += f.trie.Search(f.hosts[i]) != nullptr;
    if (++i == f.hosts.size()) i = 0;
  }
  benchmark::DoNotOptimize(found);
  RecordRate(state, start, trieRate);
}

// Asks `matches` about every host in turn, each put into the rule host of one metadata.
template <class Matches>
void WalkHosts(benchmark::State& state, double& rate, Matches matches) {
  Fixture& f = Data();
  constant::Metadata metadata;
  size_t i = 0;
  size_t found = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    metadata.Host.swap(f.hosts[i]);
    found += matches(f, metadata);
    metadata.Host.swap(f.hosts[i]);
    if (++i == f.hosts.size()) i = 0;
  }
  benchmark::DoNotOptimize(found);
  RecordRate(state, start, rate);
}

void BM_LinearWalk(benchmark::State& state) {
  WalkHosts(state, linearRate, [](Fixture& f, constant::Metadata& metadata) {
    return rules::bench::FirstMatch(f.rules, metadata, {}) < f.rules.size();
  });
}

void BM_RuleIndex(benchmark::State& state) {
  WalkHosts(state, indexRate, [](Fixture& f, constant::Metadata& metadata) {
    return f.index->Next(metadata, {}, {}, 0).kind == rules::index::WalkStep::Kind::Matched;
  });
}

BENCHMARK(BM_Trie);
BENCHMARK(BM_LinearWalk);
BENCHMARK(BM_RuleIndex);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Data();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (trieRate > 0 && linearRate > 0) {
    std::printf(
        "DOMAIN-SUFFIX, %zu rules: trie %.0f matches/s, linear walk %.0f matches/s, "
        "ratio %.1f\n",
        kRules, trieRate, linearRate, trieRate / linearRate);
  }
  if (indexRate > 0 && linearRate > 0) {
    std::printf("DOMAIN-SUFFIX, %zu rules: rule index %.0f matches/s, ratio to the walk %.1f\n",
                kRules, indexRate, indexRate / linearRate);
  }
  return 0;
}
