// AES-128-GCM as a Shadowsocks stream uses it: each chunk is a sealed 2-byte length and a sealed
// payload. Opens and seals chunks of 2 KiB (what v2ray sends) and 16 KiB (the largest) with
// NewAesGcm and with OpenSSL, and prints the ratio of their throughputs at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/crypto/aead.h"

namespace {

using namespace tarsel::common::crypto;

enum class Impl { kChosen, kOpenSsl };

AeadPtr Make(Impl impl) {
  const std::vector<uint8_t> key(16, 7);
  auto aead = impl == Impl::kChosen ? NewAesGcm(key) : NewOpenSslAesGcm(key);
  return std::move(*aead);
}

template <Impl impl, bool sealing>
void Chunks(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  AeadPtr aead = Make(impl);
  std::vector<uint8_t> nonce(12, 0);
  std::vector<uint8_t> length(2 + 16), payload(size + 16);
  // Opening needs valid chunks: seal one pair, and open that pair over and over.
  AeadPtr sealer = Make(Impl::kOpenSsl);
  const std::vector<uint8_t> length_text = {static_cast<uint8_t>(size >> 8),
                                            static_cast<uint8_t>(size)};
  std::vector<uint8_t> payload_text(size, 0x5a);
  std::vector<uint8_t> sealed_length(length.size()), sealed_payload(payload.size());
  sealer->Seal(sealed_length.data(), nonce, length_text);
  sealer->Seal(sealed_payload.data(), nonce, payload_text);
  for (auto _ : state) {
    if constexpr (sealing) {
      aead->Seal(length.data(), nonce, length_text);
      aead->Seal(payload.data(), nonce, payload_text);
    } else {
      benchmark::DoNotOptimize(aead->Open(length.data(), nonce, sealed_length));
      benchmark::DoNotOptimize(aead->Open(payload.data(), nonce, sealed_payload));
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

BENCHMARK(Chunks<Impl::kChosen, false>)->Name("open/chosen")->Arg(2048)->Arg(16384);
BENCHMARK(Chunks<Impl::kOpenSsl, false>)->Name("open/openssl")->Arg(2048)->Arg(16384);
BENCHMARK(Chunks<Impl::kChosen, true>)->Name("seal/chosen")->Arg(2048)->Arg(16384);
BENCHMARK(Chunks<Impl::kOpenSsl, true>)->Name("seal/openssl")->Arg(2048)->Arg(16384);

// Collects bytes per second per run so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) rates_[r.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    for (const char* op : {"open", "seal"})
      for (const char* size : {"2048", "16384"}) {
        auto ours = rates_.find(std::string(op) + "/chosen/" + size);
        auto theirs = rates_.find(std::string(op) + "/openssl/" + size);
        if (ours == rates_.end() || theirs == rates_.end() || theirs->second == 0) continue;
        std::printf("ratio %s %s-byte chunks chosen/openssl: %.2f\n", op, size,
                    ours->second / theirs->second);
      }
  }

 private:
  std::map<std::string, double> rates_;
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
