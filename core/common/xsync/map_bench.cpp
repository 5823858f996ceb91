// The map against a std::shared_mutex over a std::unordered_map at 1, 4 and 16 threads, on a
// read-heavy mix (98% loads, 1% stores, 1% deletes) and on loads only. Prints the ratio of the
// map's throughput to the locked map's after the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "common/xsync/map.h"

namespace {

using tarsel::common::xsync::Map;

constexpr uint64_t kKeys = 4096;

// Offers the same Load, Store and Delete calls as Map, so Mix can be instantiated with either.
// Loads hold the lock shared and can run side by side; Store and Delete hold it exclusively.
class LockedMap {
 public:
  std::pair<uint64_t, bool> Load(uint64_t k) const {
    std::shared_lock lock(mu_);
    auto it = m_.find(k);
    if (it == m_.end()) return {0, false};
    return {it->second, true};
  }
  void Store(uint64_t k, uint64_t v) {
    std::unique_lock lock(mu_);
    m_[k] = v;
  }
  void Delete(uint64_t k) {
    std::unique_lock lock(mu_);
    m_.erase(k);
  }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<uint64_t, uint64_t> m_;
};

// Builds one map per type M, filled with keys 0 to 4095, and keeps it for the life of the process.
// C++ runs the initialiser of a local static once while other threads wait, so no benchmark thread
// sees a half-filled map. Later runs with the same M start from the entries that earlier runs
// left.
template <class M>
M& Shared() {
  static M* m = [] {
    auto* fresh = new M;
    for (uint64_t k = 0; k < kKeys; ++k)
      fresh->Store(k, k);
    return fresh;
  }();
  return *m;
}

template <class M, bool kWrites>
void Mix(benchmark::State& state) {
  M& m = Shared<M>();
  // The + 1 keeps thread 0 from a zero seed: the xorshift steps below turn zero into zero, so that
  // thread would load key 0 for ever.
  uint64_t x = 0x9e3779b97f4a7c15ULL * static_cast<uint64_t>(state.thread_index() + 1);
  uint64_t found = 0;
  for (auto _ : state) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const uint64_t k = x % kKeys;
    // The key comes from the low 12 bits of x and the operation from bits 32 and up, so they share
    // no bits. Of the values 0 to 99, 0 stores and 1 deletes; with kWrites false these two load as
    // well.
    const uint64_t op = (x >> 32) % 100;
    if (kWrites && op == 0) {
      m.Store(k, x);
    } else if (kWrites && op == 1) {
      m.Delete(k);
    } else {
      found += m.Load(k).second;
    }
  }
  // Using the count keeps the compiler from dropping the loads.
  benchmark::DoNotOptimize(found);
  // This produces the items_per_second counter that RatioReporter looks up.
  state.SetItemsProcessed(state.iterations());
}

using XsyncMap = Map<uint64_t, uint64_t>;
BENCHMARK(Mix<XsyncMap, true>)
    ->Name("read_heavy/xsync_map")
    ->Threads(1)
    ->Threads(4)
    ->Threads(16)
    ->UseRealTime();
BENCHMARK(Mix<LockedMap, true>)
    ->Name("read_heavy/shared_mutex_map")
    ->Threads(1)
    ->Threads(4)
    ->Threads(16)
    ->UseRealTime();
BENCHMARK(Mix<XsyncMap, false>)
    ->Name("read_only/xsync_map")
    ->Threads(1)
    ->Threads(4)
    ->Threads(16)
    ->UseRealTime();
BENCHMARK(Mix<LockedMap, false>)
    ->Name("read_only/shared_mutex_map")
    ->Threads(1)
    ->Threads(4)
    ->Threads(16)
    ->UseRealTime();

// Collects items per second per run so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end())
        rates_[r.run_name.function_name][static_cast<int>(r.threads)] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    for (const char* mix : {"read_heavy", "read_only"}) {
      auto ours = rates_.find(std::string(mix) + "/xsync_map");
      auto theirs = rates_.find(std::string(mix) + "/shared_mutex_map");
      // A command-line filter can leave out one side of a pair, and then there is no ratio to
      // print.
      if (ours == rates_.end() || theirs == rates_.end()) continue;
      for (auto [threads, rate] : ours->second) {
        auto other = theirs->second.find(threads);
        if (other == theirs->second.end() || other->second == 0) continue;
        // With 30 million items per second against 10 million this prints 3.00; above 1 the xsync
        // map is faster.
        std::printf("ratio %s xsync_map/shared_mutex_map at %d threads: %.2f\n", mix, threads,
                    rate / other->second);
      }
    }
  }

 private:
  std::map<std::string, std::map<int, double>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
