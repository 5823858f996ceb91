#pragma once
// What the rule benchmarks share: the rate a benchmark ran at, and the plain walk of a rule
// list that the rule index is measured against.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "constant/rule.h"

namespace tarsel::rules::bench {

// Stores the iterations per second since `start` in `out` and counts the iterations as items.
inline void RecordRate(benchmark::State& state, std::chrono::steady_clock::time_point start,
                       double& out) {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() > 0) out = static_cast<double>(state.iterations()) / elapsed.count();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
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
