// Seals 16 KiB chunks (the largest a Shadowsocks stream sends) with our portable
// ChaCha8-Poly1305 and with OpenSSL's ChaCha20-Poly1305, and prints the ratio at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/crypto/aead.h"

namespace {

using namespace tarsel::common::crypto;

template <bool eight_rounds>
void Seal(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> key(32, 7), nonce(12, 0), text(size, 0x5a);
  auto aead = eight_rounds ? NewChacha8Poly1305(key) : NewChacha20Poly1305(key);
  std::vector<uint8_t> out(size + 16);
  for (auto _ : state) {
    (*aead)->Seal(out.data(), nonce, text);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

BENCHMARK(Seal<true>)->Name("seal/chacha8")->Arg(16384);
BENCHMARK(Seal<false>)->Name("seal/openssl-chacha20")->Arg(16384);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) rates_[r.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio() const {
    auto ours = rates_.find("seal/chacha8/16384");
    auto theirs = rates_.find("seal/openssl-chacha20/16384");
    if (ours == rates_.end() || theirs == rates_.end() || theirs->second == 0) return;
    std::printf("ratio seal 16384-byte chunks chacha8/openssl-chacha20: %.2f\n",
                ours->second / theirs->second);
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio();
  benchmark::Shutdown();
  return 0;
}
