// A subscription of 5,000 YAML proxy entries through the provider's list parser: YAML reading,
// the filter passes and every proxy built. The goal is under 100 ms per subscription.
#include <benchmark/benchmark.h>

#include <string>

#include "adapter/outbound/register.h"
#include "adapter/provider/proxies_parser.h"
#include "common/structure/value.h"

namespace {

std::string Subscription() {
  std::string text = "proxies:\n";
  for (int i = 0; i < 5000; ++i) {
    const std::string n = std::to_string(i);
    text += "  - name: \"" + std::string(i % 2 == 0 ? "HK " : "JP ") + n + "\"\n";
    if (i % 2 == 0) {
      text += "    type: ss\n    cipher: aes-128-gcm\n    password: \"secret-" + n + "\"\n";
    } else {
      text += "    type: socks5\n    username: user\n    password: \"pass-" + n + "\"\n";
    }
    text += "    server: node" + n + ".example.com\n    port: " + std::to_string(443 + i % 7) +
            "\n    udp: true\n";
  }
  return text;
}

void Run(benchmark::State& state, const std::string& filter) {
  tarsel::adapter::outbound::RegisterProxyTypes();
  tarsel::adapter::provider::ProxiesParserOptions options;
  options.Name = "bench";
  options.Filter = filter;
  auto parser = tarsel::adapter::provider::NewProxiesParser(std::move(options));
  const std::string content = Subscription();
  for (auto _ : state) {
    auto proxies = (*parser)(content);
    if (!proxies.ok()) {
      state.SkipWithError(proxies.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(proxies);
  }
  state.counters["entries"] = 5000;
}

void BM_YamlList(benchmark::State& state) {
  Run(state, "");
}
void BM_YamlListTwoFilters(benchmark::State& state) {
  Run(state, "^HK`^JP");
}

// The YAML reading alone, to tell it from building the proxies.
void BM_YamlReadOnly(benchmark::State& state) {
  const std::string content = Subscription();
  for (auto _ : state) {
    auto doc = tarsel::common::structure::FromYAML(content);
    benchmark::DoNotOptimize(doc);
  }
}

BENCHMARK(BM_YamlReadOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YamlList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YamlListTwoFilters)->Unit(benchmark::kMillisecond);

}  // namespace
