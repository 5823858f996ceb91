#pragma once
// What the cipher benchmarks share: a console reporter that keeps the bytes per second of each
// run, and a main that prints the programme's ratios after the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tarsel::common::crypto::bench {

class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) rates_[r.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints "ratio <label>: <ours / theirs>" when both runs were made and theirs moved bytes.
  void PrintRatio(const std::string& ours, const std::string& theirs,
                  const std::string& label) const {
    auto a = rates_.find(ours);
    auto b = rates_.find(theirs);
    if (a == rates_.end() || b == rates_.end() || b->second == 0) return;
    std::printf("ratio %s: %.2f\n", label.c_str(), a->second / b->second);
  }

 private:
  std::map<std::string, double> rates_;
};

// Runs the benchmarks the command line chooses, then `print_ratios` with their rates.
inline int RunAndPrintRatios(int argc, char** argv,
                             const std::function<void(const RateReporter&)>& print_ratios) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace tarsel::common::crypto::bench
