// A subscription of 5,000 YAML proxy entries through the provider's list parser: YAML reading,
// the filter passes and every proxy built. The goal is under 100 ms per subscription, in block
// style and with one flow mapping per line. Both shapes must take the fast YAML reader.
// BM_AgainstYamlCpp times the same text, in the same iterations, through yaml-cpp alone: its
// reader with a handler that keeps nothing (the floor of any reader built on it, which FromYAML
// used before) and YAML::Load (its own node graph), and prints our times as ratios to those.
#include <benchmark/benchmark.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <sstream>
#include <string>

#include "adapter/outbound/register.h"
#include "adapter/provider/proxies_parser.h"
#include "common/structure/simple_yaml.h"
#include "common/structure/value.h"
#include "common/structure/yaml_event_sink.h"

namespace {

// One flow mapping per line, as many services send it.
std::string FlowSubscription() {
  std::string text = "proxies:\n";
  for (int i = 0; i < 5000; ++i) {
    const std::string n = std::to_string(i);
    text += "  - {name: \"" + std::string(i % 2 == 0 ? "HK " : "JP ") + n +
            "\", type: ss, server: node" + n +
            ".example.com, port: " + std::to_string(443 + i % 7) +
            ", cipher: aes-128-gcm, password: \"secret-" + n + "\", udp: true}\n";
  }
  return text;
}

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

void Run(benchmark::State& state, const std::string& filter,
         const std::string& content = Subscription()) {
  tarsel::adapter::outbound::RegisterProxyTypes();
  tarsel::adapter::provider::ProxiesParserOptions options;
  options.Name = "bench";
  options.Filter = filter;
  auto parser = tarsel::adapter::provider::NewProxiesParser(std::move(options));
  if (!tarsel::common::structure::ReadSimpleYAML(content)) {
    state.SkipWithError("the fast YAML reader declined the subscription");
    return;
  }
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
void BM_YamlListFlowLines(benchmark::State& state) {
  Run(state, "", FlowSubscription());
}

// The YAML reading alone, to tell it from building the proxies.
void BM_YamlReadOnly(benchmark::State& state) {
  const std::string content = Subscription();
  for (auto _ : state) {
    auto doc = tarsel::common::structure::FromYAML(content);
    benchmark::DoNotOptimize(doc);
  }
}

void BM_AgainstYamlCpp(benchmark::State& state) {
  tarsel::adapter::outbound::RegisterProxyTypes();
  tarsel::adapter::provider::ProxiesParserOptions options;
  options.Name = "bench";
  auto parser = tarsel::adapter::provider::NewProxiesParser(std::move(options));
  const std::string content = Subscription();
  using Clock = std::chrono::steady_clock;
  Clock::duration list{}, read{}, events{}, load{};
  auto timed = [](Clock::duration& sum, auto&& work) {
    const auto start = Clock::now();
    work();
    sum += Clock::now() - start;
  };
  for (auto _ : state) {
    timed(list, [&] { benchmark::DoNotOptimize((*parser)(content)); });
    timed(read, [&] { benchmark::DoNotOptimize(tarsel::common::structure::FromYAML(content)); });
    timed(events, [&] {
      std::istringstream in(content);
      YAML::Parser reader(in);
      tarsel::common::structure::YamlEventSink discard;  // the parse alone is timed
      reader.HandleNextDocument(discard);
    });
    timed(load, [&] { benchmark::DoNotOptimize(YAML::Load(content)); });
  }
  const double n = static_cast<double>(state.iterations());
  auto ms = [n](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / n;
  };
  state.counters["list_ms"] = ms(list);
  state.counters["read_ms"] = ms(read);
  state.counters["yamlcpp_events_ms"] = ms(events);
  state.counters["yamlcpp_load_ms"] = ms(load);
  state.counters["list/yamlcpp_events"] = ms(list) / ms(events);
  state.counters["read/yamlcpp_events"] = ms(read) / ms(events);
  state.counters["read/yamlcpp_load"] = ms(read) / ms(load);
}

BENCHMARK(BM_YamlReadOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YamlList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YamlListTwoFilters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YamlListFlowLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgainstYamlCpp)->Unit(benchmark::kMillisecond);

}  // namespace
