// Fake-IP lookups per second: answering a known host, turning an address back into its host,
// and allocating for new hosts, with the in-memory and the cache-file store.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "component/fakeip/pool.h"

namespace tarsel::component::fakeip {
namespace {

constexpr int kHosts = 1000;

std::shared_ptr<Pool> MakePool(bool persisted) {
  static std::shared_ptr<profile::cachefile::CacheFile> cache;
  if (persisted && !cache) {
    auto path = std::filesystem::temp_directory_path() / "nerovik_fakeip_bench.db";
    std::filesystem::remove(path);
    cache = profile::cachefile::CacheFile::Open(path);
  }
  auto pool = Pool::New(
      Options{*Prefix::Parse("198.18.0.1/16"), 2 * kHosts, persisted, persisted ? cache : nullptr});
  for (int i = 0; i < kHosts; ++i)
    pool.value()->Lookup("host" + std::to_string(i) + ".example");
  return *pool;
}

std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (int i = 0; i < kHosts; ++i)
    names.push_back("host" + std::to_string(i) + ".example");
  return names;
}

void BM_LookupKnownHost(benchmark::State& state) {
  static std::shared_ptr<Pool> pool;
  const bool persisted = state.range(0) != 0;
  if (state.thread_index() == 0) pool = MakePool(persisted);
  static const std::vector<std::string> names = Names();
  size_t i = static_cast<size_t>(state.thread_index()) * 97;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pool->Lookup(names[i++ % names.size()]));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(persisted ? "cache-file store" : "memory store");
}
BENCHMARK(BM_LookupKnownHost)->Arg(0)->Arg(1)->Threads(1)->Threads(4)->UseRealTime();

void BM_LookBack(benchmark::State& state) {
  static std::shared_ptr<Pool> pool;
  const bool persisted = state.range(0) != 0;
  if (state.thread_index() == 0) pool = MakePool(persisted);
  uint32_t base = boost::asio::ip::make_address_v4("198.18.0.4").to_uint();
  uint32_t i = static_cast<uint32_t>(state.thread_index()) * 97;
  for (auto _ : state) {
    auto ip = address(boost::asio::ip::address_v4(base + i++ % kHosts));
    benchmark::DoNotOptimize(pool->LookBack(ip));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(persisted ? "cache-file store" : "memory store");
}
BENCHMARK(BM_LookBack)->Arg(0)->Arg(1)->Threads(1)->Threads(4)->UseRealTime();

void BM_AllocateNewHost(benchmark::State& state) {
  static std::shared_ptr<Pool> pool;
  const bool persisted = state.range(0) != 0;
  if (state.thread_index() == 0) pool = MakePool(persisted);
  size_t i = 0;
  const std::string prefix = "new" + std::to_string(state.thread_index()) + "-";
  for (auto _ : state) {
    benchmark::DoNotOptimize(pool->Lookup(prefix + std::to_string(i++) + ".example"));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(persisted ? "cache-file store" : "memory store");
}
BENCHMARK(BM_AllocateNewHost)->Arg(0)->Arg(1)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
}  // namespace tarsel::component::fakeip
