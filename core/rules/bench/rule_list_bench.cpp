// New connections against a 10,000-rule main list of mixed types, the way a large
// subscription configuration looks: mostly DOMAIN-SUFFIX, then DOMAIN, IP-CIDR (with and
// without no-resolve), DOMAIN-KEYWORD, IP-CIDR6, SRC-IP-CIDR, DST-PORT, a few rules that are
// always asked one by one (NETWORK, PROCESS-NAME, IN-TYPE) spread over the list, and MATCH
// last. Every rule is wrapped, as the configuration wraps the main list, so both walks count
// hits and misses. Each connection is matched by asking every rule in order (the plain walk)
// and by the rule index; the program prints matches per second of each and the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "rules/bench/bench_walk.h"
#include "rules/index/rule_index.h"
#include "rules/parser.h"
#include "rules/wrapper/rule_wrapper.h"

namespace {

using namespace tarsel;
using rules::bench::RandomLabel;

constexpr size_t kRules = 10'000;
constexpr size_t kConnections = 10'000;

std::string V4(std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  return std::to_string(byte(rng) % 223 + 1) + "." + std::to_string(byte(rng)) + "." +
         std::to_string(byte(rng)) + "." + std::to_string(byte(rng));
}

struct Fixture {
  rules::common::RuleList rules;
  std::vector<constant::Metadata> connections;
  // What each connection's host resolves to.
  std::vector<constant::IP> answers;
  std::unique_ptr<rules::index::RuleIndex> index;
  std::map<std::string, size_t> composition;

  Fixture() {
    std::mt19937 rng(2024);
    const char* tops[] = {"com", "net", "org", "io", "cn", "example"};
    std::uniform_int_distribution<size_t> top(0, std::size(tops) - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    std::vector<std::string> suffixes;
    std::vector<std::string> domains;
    std::vector<std::string> v4_prefixes;
    std::vector<std::string> lines;
    for (size_t i = 0; i + 1 < kRules; ++i) {
      const int kind = percent(rng);
      std::string line;
      std::string params;
      if (i % 500 == 250) {
        const char* asked[] = {"NETWORK,udp", "PROCESS-NAME,steam.exe", "IN-TYPE,TUN"};
        line = std::string(asked[i / 500 % 3]);
      } else if (kind < 60) {
        suffixes.push_back(RandomLabel(rng, 4, 12) + "." + tops[top(rng)]);
        line = "DOMAIN-SUFFIX," + suffixes.back();
      } else if (kind < 72) {
        domains.push_back(RandomLabel(rng, 3, 6) + "." + RandomLabel(rng, 4, 10) + "." +
                          tops[top(rng)]);
        line = "DOMAIN," + domains.back();
      } else if (kind < 75) {
        line = "DOMAIN-KEYWORD," + RandomLabel(rng, 5, 8);
      } else if (kind < 90) {
        const std::string prefix = V4(rng) + "/" + std::to_string(16 + percent(rng) % 17);
        v4_prefixes.push_back(prefix);
        line = "IP-CIDR," + prefix;
        if (kind < 85) params = ",no-resolve";
      } else if (kind < 94) {
        line = "IP-CIDR6,2001:db8:" + std::to_string(percent(rng)) + "::/48";
      } else if (kind < 96) {
        line = "SRC-IP-CIDR,192.168." + std::to_string(percent(rng)) + ".0/24";
      } else {
        line = "DST-PORT," + std::to_string(1000 + percent(rng) * 7);
      }
      composition[line.substr(0, line.find(','))]++;
      lines.push_back(line + ",R" + std::to_string(i) + params);
    }
    lines.push_back("MATCH,DIRECT");
    composition["MATCH"]++;
    for (const auto& line : lines) {
      const auto parts = rules::common::ParseRulePayload(line, true);
      auto rule = rules::ParseRule(parts.type, parts.payload, parts.target, parts.params, nullptr);
      if (!rule) {
        std::fprintf(stderr, "%s: %s\n", line.c_str(), rule.error().text().c_str());
        std::abort();
      }
      rules.push_back(rules::wrapper::NewRuleWrapper(std::move(*rule)));
    }
    index = std::make_unique<rules::index::RuleIndex>(rules);

    // A third of the names lie below a rule's suffix, a tenth are a rule's exact name, the
    // rest are unrelated; a fifth of the connections come with an address instead of a name.
    std::uniform_int_distribution<size_t> pick_suffix(0, suffixes.size() - 1);
    std::uniform_int_distribution<size_t> pick_domain(0, domains.size() - 1);
    std::uniform_int_distribution<uint16_t> port(1, 65535);
    for (size_t i = 0; i < kConnections; ++i) {
      constant::Metadata m;
      m.NetWork = constant::TCP;
      m.Type = constant::SOCKS5;
      m.SrcIP = boost::asio::ip::make_address("127.0.0.1");
      m.SrcPort = port(rng);
      m.DstPort = i % 3 == 0 ? 443 : port(rng);
      const int kind = percent(rng);
      if (kind < 20) {
        m.DstIP = boost::asio::ip::make_address(V4(rng));
      } else if (kind < 53) {
        m.Host = RandomLabel(rng, 2, 8) + "." + suffixes[pick_suffix(rng)];
      } else if (kind < 63) {
        m.Host = domains[pick_domain(rng)];
      } else {
        m.Host = RandomLabel(rng, 4, 10) + "." + RandomLabel(rng, 4, 10) + "." + tops[top(rng)];
      }
      answers.push_back(m.Host.empty() ? constant::IP() : boost::asio::ip::make_address(V4(rng)));
      connections.push_back(std::move(m));
    }
  }
};

Fixture& Data() {
  static Fixture fixture;
  return fixture;
}

// The destination lookup, done on the spot from a table so that both walks pay the same.
struct Lookup {
  constant::Metadata* m = nullptr;
  const constant::IP* answer = nullptr;
  bool resolved = false;
  constant::RuleMatchHelper helper;

  Lookup() {
    helper.ResolveIP = [this] {
      if (resolved || m->Host.empty() || m->DstIP) return;
      resolved = true;
      m->DstIP = *answer;
    };
  }
  void Start(constant::Metadata& metadata, const constant::IP& resolves_to) {
    m = &metadata;
    answer = &resolves_to;
    resolved = false;
  }
};

double plainRate = 0;
double indexedRate = 0;
size_t plainFound = 0;
size_t indexedFound = 0;

using rules::bench::FirstMatch;
using rules::bench::RecordRate;

// Walks every connection in turn with `walk`, which returns the position it matched at (summed,
// so that both walks can be compared); the destination address is restored after each walk.
template <class Walk>
void WalkConnections(benchmark::State& state, double& rate, size_t& found, Walk walk) {
  Fixture& f = Data();
  Lookup lookup;
  size_t i = 0;
  size_t sum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    constant::Metadata& m = f.connections[i];
    const constant::IP dst = m.DstIP;
    lookup.Start(m, f.answers[i]);
    sum += walk(f, m, lookup.helper);
    m.DstIP = dst;
    if (++i == f.connections.size()) i = 0;
  }
  benchmark::DoNotOptimize(sum);
  found = sum;
  RecordRate(state, start, rate);
}

void BM_PlainWalk(benchmark::State& state) {
  WalkConnections(state, plainRate, plainFound,
                  [](Fixture& f, constant::Metadata& m, const constant::RuleMatchHelper& helper) {
                    const size_t p = FirstMatch(f.rules, m, helper);
                    return p < f.rules.size() ? p : 0;
                  });
}

void BM_IndexedWalk(benchmark::State& state) {
  const rules::index::RuleLookups never_wanted;
  WalkConnections(
      state, indexedRate, indexedFound,
      [&never_wanted](Fixture& f, constant::Metadata& m, const constant::RuleMatchHelper& helper) {
        return f.index->Next(m, helper, never_wanted, 0).position;
      });
}

BENCHMARK(BM_PlainWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexedWalk)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Fixture& f = Data();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Both walks must agree on every connection before their speeds mean anything.
  Lookup plain;
  Lookup indexed;
  size_t disagreements = 0;
  std::map<std::string, size_t> matched_by;
  for (size_t i = 0; i < f.connections.size(); ++i) {
    constant::Metadata m = f.connections[i];
    constant::Metadata copy = m;
    plain.Start(m, f.answers[i]);
    const size_t want = FirstMatch(f.rules, m, plain.helper);
    indexed.Start(copy, f.answers[i]);
    const size_t got = f.index->Next(copy, indexed.helper, {}, 0).position;
    disagreements += got != want;
    if (want < f.rules.size()) matched_by[constant::String(f.rules[want]->RuleType())]++;
  }
  std::printf("rule list:");
  for (const auto& [type, count] : f.composition)
    std::printf(" %s %zu", type.c_str(), count);
  std::printf("\nconnections matched by:");
  for (const auto& [type, count] : matched_by)
    std::printf(" %s %zu", type.c_str(), count);
  std::printf("\ndisagreements between the walks: %zu of %zu connections\n", disagreements,
              f.connections.size());
  if (plainRate > 0 && indexedRate > 0) {
    std::printf(
        "%zu mixed rules: plain walk %.0f matches/s (%.1f us each), rule index %.0f matches/s "
        "(%.2f us each), ratio %.0f\n",
        kRules, plainRate, 1e6 / plainRate, indexedRate, 1e6 / indexedRate,
        indexedRate / plainRate);
  }
  return disagreements == 0 ? 0 : 1;
}
