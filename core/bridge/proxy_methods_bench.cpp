// "getProxies" for a large subscription: 8,000 and 20,000 Shadowsocks proxies, one selector
// group listing all of them and the built-in GLOBAL group, from the request to the reply line.
// The reference is nlohmann dumping the same tree as a plain JSON value, measured in the same
// run; "ratio" is the reply's time over the reference's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/proxy_methods.h"
#include "bridge/send.h"
#include "config/config.h"
#include "hub/executor/engine_setup.h"
#include "log/log.h"
#include "tunnel/tunnel.h"

namespace {

using tarsel::bridge::ActionResult;
using tarsel::bridge::Json;

std::string SubscriptionConfig(int proxies) {
  std::string text = "proxies:\n";
  for (int i = 0; i < proxies; ++i) {
    text += "  - {name: \"line-" + std::to_string(i) + "\", type: ss, server: server" +
            std::to_string(i) + ".example.com, port: 8388, cipher: aes-128-gcm, password: p" +
            std::to_string(i) + ", udp: true}\n";
  }
  text += "proxy-groups:\n  - {name: Lines, type: select, proxies: [";
  for (int i = 0; i < proxies; ++i) {
    text += (i > 0 ? ", \"line-" : "\"line-") + std::to_string(i) + "\"";
  }
  text += "]}\nrules:\n  - MATCH,Lines\n";
  return text;
}

// Installs the parsed proxies and groups in the tunnel, as applying the configuration does.
bool InstallProxies(int proxies, std::string& error) {
  std::lock_guard lock(tarsel::config::ParseLock());
  auto parsed = tarsel::config::Parse(SubscriptionConfig(proxies));
  if (!parsed) {
    error = parsed.error().text();
    return false;
  }
  tarsel::tunnel::DefaultTunnel()->UpdateProxies((*parsed)->Proxies, (*parsed)->Providers);
  return true;
}

// The whole reply line of a "getProxies" request.
std::string GetProxiesReply() {
  tarsel::bridge::Immediate result = tarsel::bridge::onGetProxies(Json());
  ActionResult reply{"1", "getProxies", result.data, result.code, 0, result.data_text};
  return tarsel::bridge::EncodeActionResult(reply).value_or("");
}

template <class F>
double BestSeconds(int rounds, F&& work) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void BM_GetProxies(benchmark::State& state) {
  tarsel::log::SetLevel(tarsel::log::ERROR);
  static const bool engine = (tarsel::hub::executor::SetupEngine(), true);
  (void)engine;
  std::string error;
  if (!InstallProxies(static_cast<int>(state.range(0)), error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string line = GetProxiesReply();
  // The same tree as a plain JSON value, and how long dumping it takes.
  const nlohmann::json plain = nlohmann::json::parse(line);
  const double reference = BestSeconds(5, [&] { benchmark::DoNotOptimize(plain.dump()); });

  double best = 1e9;
  for (auto _ : state) {
    best = std::min(best, BestSeconds(1, [] { benchmark::DoNotOptimize(GetProxiesReply()); }));
  }
  state.counters["proxies"] = static_cast<double>(state.range(0));
  state.counters["reply_MB"] = static_cast<double>(line.size()) / 1e6;
  state.counters["best_ms"] = best * 1e3;
  state.counters["reference_ms"] = reference * 1e3;
  state.counters["ratio"] = best / reference;
  tarsel::tunnel::DefaultTunnel()->UpdateProxies({}, {});
}
BENCHMARK(BM_GetProxies)->Arg(8000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
