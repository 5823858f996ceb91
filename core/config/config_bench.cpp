// Parse time and peak memory of a large subscription configuration: 5,000 proxies, 500 groups
// and 50,000 rules (about 5 MB of YAML), and half of it to show that the time grows linearly.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "config/config.h"
#include "config/test_doubles.h"
#include "log/log.h"

namespace {

// `percent` scales every section (100: the full size).
std::string LargeConfig(int percent) {
  const int proxies = 5000 * percent / 100, groups = 500 * percent / 100,
            rules = 50000 * percent / 100;
  std::string text = "mixed-port: 7890\nproxies:\n";
  for (int i = 0; i < proxies; ++i) {
    text += "  - {name: \"node-" + std::to_string(i) + "\", type: http, server: server" +
            std::to_string(i) + ".example.com, port: 443, username: user, password: \"p" +
            std::to_string(i) + "\", udp: true}\n";
  }
  text += "proxy-groups:\n";
  for (int g = 0; g < groups; ++g) {
    text += "  - {name: \"group-" + std::to_string(g) + "\", type: select, proxies: [";
    // Each group lists the next group (a chain of 500) and 200 proxies.
    if (g + 1 < groups) text += "\"group-" + std::to_string(g + 1) + "\", ";
    for (int k = 0; k < 200; ++k) {
      if (k > 0) text += ", ";
      text += "\"node-" + std::to_string((g * 10 + k) % proxies) + "\"";
    }
    text += "]}\n";
  }
  text += "rules:\n";
  for (int r = 0; r < rules; ++r) {
    text += "  - DOMAIN-SUFFIX,site" + std::to_string(r) + ".subscription-example.org,group-" +
            std::to_string(r % groups) + "\n";
  }
  text += "  - MATCH,DIRECT\n";
  return text;
}

void BM_ParseLargeConfig(benchmark::State& state) {
  tarsel::config::testing::InstalledDoubles doubles;
  tarsel::log::SetLevel(tarsel::log::ERROR);
  const std::string text = LargeConfig(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::lock_guard lock(tarsel::config::ParseLock());
    auto parsed = tarsel::config::Parse(text);
    if (!parsed) state.SkipWithError(parsed.error().text().c_str());
    benchmark::DoNotOptimize(parsed);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["config_MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["peak_RSS_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_ParseLargeConfig)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
