#pragma once
// What the rule benchmarks share: the rate a benchmark ran at, the plain walk of a rule list
// that the rule index is measured against, and the random labels their names are made of.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "constant/rule.h"

namespace tarsel::rules::bench {

// Stores the iterations per second since `start` in `out` and counts the iterations as items.
inline void RecordRate(benchmark::State& state, std::chrono::steady_clock::time_point start,
                       double& out) {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() > 0) out = static_cast<double>(state.iterations()) / elapsed.count();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// A label of `min` to `max` random lower-case letters.
inline std::string RandomLabel(std::mt19937& rng, size_t min, size_t max) {
  std::uniform_int_distribution<size_t> length(min, max);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string s(length(rng), 'a');
  for (char& c : s)
    c = static_cast<char>(letter(rng));
  return s;
}

// The position of the first rule that matches, or rules.size() when none does.
template <class Rules>
size_t FirstMatch(const Rules& rules, constant::Metadata& metadata,
                  const constant::RuleMatchHelper& helper) {
  for (size_t p = 0; p < rules.size(); ++p) {
    if (rules[p]->Match(metadata, helper).first) return p;
  }
  return rules.size();
}

}  // namespace tarsel::rules::bench
