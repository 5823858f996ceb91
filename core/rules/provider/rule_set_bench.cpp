// Loading one 100k-domain rule set in each content form, and matching against it with the
// succinct domain set, the domain trie and the mph GeoSite matcher. Goals: text and TRS loads under
// 200 ms, at least 5 M matches per second per core with the succinct set.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "component/geodata/router/matchers.h"
#include "component/trie/domain_trie.h"
#include "rules/parser.h"
#include "rules/provider/domain_strategy.h"
#include "rules/provider/rules_parse.h"
#include "rules/provider/trs_test_writer.h"

namespace {

using namespace tarsel;
using namespace tarsel::rules::provider;

// The same 100,000 patterns in each content form, with the host names to look up in them.
struct Forms {
  std::vector<std::string> patterns;
  std::string text, yaml, trs;
  std::vector<std::string> queries;
};

// Built on the first call and kept. The benchmarks fetch it ahead of their timed loops, so
// building it is not measured.
const Forms& SetForms() {
  static const Forms forms = [] {
    Forms f;
    f.yaml = "payload:\n";
    component::trie::DomainSetBuilder builder;
    for (int i = 0; i < 100000; ++i) {
      // Every third pattern also covers the names below it: i = 999 gives "+.d999.z2.example",
      // while i = 1000 gives the exact name "d1000.z3.example".
      std::string p = (i % 3 == 0 ? "+." : "") + std::string("d") + std::to_string(i) + ".z" +
                      std::to_string(i % 997) + ".example";
      f.text += p + "\n";
      f.yaml += "  - '" + p + "'\n";
      (void)builder.Insert(p);
      f.patterns.push_back(std::move(p));
    }
    // The 0 states the domain behaviour, and 100000 the number of rules.
    f.trs = testing::Zstd(testing::TrsRaw(0, 100000, testing::DomainSetBinary(*builder.Build())));
    for (int i = 0; i < 4096; ++i) {
      f.queries.push_back((i % 2 ? "www." : "") + std::string("d") + std::to_string(i * 37) + ".z" +
                          std::to_string((i * 37) % 997) + ".example");
    }
    return f;
  }();
  return forms;
}

void Load(benchmark::State& state, RuleFormat format, const std::string& content) {
  for (auto _ : state) {
    // Each pass fills a new strategy, so creating it counts towards the load time.
    auto s = RulesParse(content, NewStrategy(RuleBehavior::Domain, rules::ParseRule), format);
    benchmark::DoNotOptimize(s);
  }
}

void BM_LoadText(benchmark::State& state) {
  Load(state, RuleFormat::TextRule, SetForms().text);
}
void BM_LoadYaml(benchmark::State& state) {
  Load(state, RuleFormat::YamlRule, SetForms().yaml);
}
void BM_LoadTrs(benchmark::State& state) {
  Load(state, RuleFormat::TRSRule, SetForms().trs);
}

void BM_MatchDomainSet(benchmark::State& state) {
  // Loaded outside the timed loop; no rule parser is needed, as only classical sets build rules
  // with one.
  auto s =
      RulesParse(SetForms().trs, NewStrategy(RuleBehavior::Domain, nullptr), RuleFormat::TRSRule);
  // The strategy inside s owns the set, so s must stay in scope while matching.
  const auto& set = dynamic_cast<DomainStrategy&>(**s).Set();
  const auto& queries = SetForms().queries;
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    // The mask wraps the index, 4096 & 4095 being 0; this works because the number of queries is a
    // power of two.
    hits += set->Has(queries[i++ & 4095]);
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
}

void BM_MatchDomainTrie(benchmark::State& state) {
  component::trie::DomainTrie<bool> trie;
  for (const auto& p : SetForms().patterns)
    (void)trie.Insert(p, true);
  trie.Optimize();
  const auto& queries = SetForms().queries;
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    hits += trie.Search(queries[i++ & 4095]) != nullptr;
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
}

void BM_MatchMph(benchmark::State& state) {
  std::vector<component::geodata::router::Domain> records;
  for (const auto& p : SetForms().patterns) {
    // "+.d3.z3.example" becomes a RootDomain record for d3.z3.example, the prefix being cut by
    // substr(2); "d1.z1.example" stays a Full record.
    const bool below = p.rfind("+.", 0) == 0;
    records.push_back(
        {below ? component::geodata::router::RootDomain : component::geodata::router::Full,
         below ? p.substr(2) : p,
         {}});
  }
  auto matcher = component::geodata::router::NewMphMatcherGroup(records);
  const auto& queries = SetForms().queries;
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    hits += (*matcher)->ApplyDomain(queries[i++ & 4095]);
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_LoadText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadYaml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadTrs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchDomainSet);
BENCHMARK(BM_MatchDomainTrie);
BENCHMARK(BM_MatchMph);
