// Override expressions on a subscription of 5,000 proxy entries, one expression per run: a
// rename, a conditional assignment and a rewrite of every entry's keys. The goal is under
// 50 ms per subscription.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "adapter/provider/override/override_expr.h"
#include "common/structure/value.h"

namespace {

using tarsel::common::structure::Value;

// Type and port cycle with periods 3 and 7, so "ss" together with port 443 occurs at every 21st
// entry, 239 of the 5000.
std::vector<Value> Subscription() {
  std::vector<Value> entries;
  entries.reserve(5000);
  for (int i = 0; i < 5000; ++i) {
    Value e = Value::MakeMap();
    e.Set("name", Value::String("HK Premium " + std::to_string(i)));
    e.Set("type", Value::String(i % 3 == 0 ? "ss" : "vmess"));
    e.Set("server", Value::String("node" + std::to_string(i) + ".example.com"));
    e.Set("port", Value::Int(443 + i % 7));
    e.Set("cipher", Value::String("aes-128-gcm"));
    e.Set("password", Value::String("secret-" + std::to_string(i)));
    e.Set("udp", Value::Bool(false));
    e.Set("tfo", Value::Bool(true));
    e.Set("skip-cert-verify", Value::Bool(false));
    e.Set("alpn", Value::MakeList({Value::String("h2"), Value::String("http/1.1")}));
    entries.push_back(std::move(e));
  }
  return entries;
}

// Compiles the text once outside the loop, so only the application to the entries is timed. An
// error in either step ends the benchmark with its message.
void Run(benchmark::State& state, const char* text) {
  auto expr = tarsel::adapter::provider::override::NewOverrideExpr(text);
  if (!expr) {
    state.SkipWithError(expr.error().text().c_str());
    return;
  }
  const std::vector<Value> original = Subscription();
  for (auto _ : state) {
    state.PauseTiming();
    // Apply changes the entries, so each iteration needs a fresh copy, made while the clock stands
    // still. On reused entries the rename would no longer match after the first iteration.
    std::vector<Value> entries = original;
    state.ResumeTiming();
    for (Value& entry : entries) {
      if (auto err = expr->Apply(entry)) {
        state.SkipWithError(err.text().c_str());
        return;
      }
    }
    // Keeps the compiler from dropping the work as unused.
    benchmark::DoNotOptimize(entries);
  }
  state.counters["entries"] = static_cast<double>(original.size());
}

void BM_Rename(benchmark::State& state) {
  // "HK Premium 7" becomes "Hong Kong 7 [Premium]", and every entry matches.
  Run(state, R"(.name |= sub("^HK (\w+) (\d+)$", "Hong Kong $2 [$1]"))");
}
void BM_SelectAssign(benchmark::State& state) {
  // The condition runs on all entries, but only 239 of them are written.
  Run(state, R"((select(.type == "ss" and .port == 443) | .udp) = true)");
}
void BM_WithEntries(benchmark::State& state) {
  // Each mapping is rebuilt without two of its ten keys.
  Run(state, R"(with_entries(select(.key != "tfo" and .key != "skip-cert-verify")))");
}

BENCHMARK(BM_Rename)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectAssign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WithEntries)->Unit(benchmark::kMillisecond);

}  // namespace
