// Host-to-IP lookups per second through the facade: names answered by the hosts table and
// address literals, each lookup a coroutine awaited on the calling thread.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "component/resolver/resolver.h"

namespace tarsel::component::resolver {
namespace {

constexpr int kHosts = 1000;

void InstallHosts() {
  auto trie = std::make_shared<trie::DomainTrie<HostValue>>();
  for (int i = 0; i < kHosts; ++i) {
    (void)trie->Insert(
        "host" + std::to_string(i) + ".example",
        *NewHostValue({"10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256)}));
  }
  trie->Optimize();
  DefaultHosts = std::make_shared<const Hosts>(std::move(trie));
}

template <class Op>
void RunLoop(benchmark::State& state, Op op) {
  boost::asio::io_context io;
  boost::asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        size_t i = static_cast<size_t>(state.thread_index()) * 97;
        for (auto _ : state) {
          auto r = co_await op(i++);
          benchmark::DoNotOptimize(r);
        }
      },
      boost::asio::detached);
  io.run();
  state.SetItemsProcessed(state.iterations());
}

void BM_ResolveFromHostsTable(benchmark::State& state) {
  if (state.thread_index() == 0) InstallHosts();
  std::vector<std::string> names;
  for (int i = 0; i < kHosts; ++i)
    names.push_back("host" + std::to_string(i) + ".example");
  RunLoop(state, [&](size_t i) { return ResolveIPv4WithResolver(names[i % kHosts], nullptr); });
}
BENCHMARK(BM_ResolveFromHostsTable)->Threads(1)->Threads(4)->UseRealTime();

void BM_ResolveLiteral(benchmark::State& state) {
  RunLoop(state, [](size_t) { return ResolveIPv4WithResolver("192.0.2.1", nullptr); });
}
BENCHMARK(BM_ResolveLiteral)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
}  // namespace tarsel::component::resolver
