// Seals and opens 16 KiB chunks (the largest a Shadowsocks stream sends) with the hand-written
// AEADs and with OpenSSL's AES-128-GCM, and prints each one's ratio to OpenSSL at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/crypto/aead.h"
#include "common/crypto/aegis.h"

namespace {

using namespace tarsel::common::crypto;

constexpr size_t kChunk = 16384;

struct Cipher {
  const char* name;
  size_t key;
  tarsel::Result<AeadPtr> (*make)(std::span<const uint8_t>);
};

const Cipher kCiphers[] = {
    {"openssl-aes-128-gcm", 16, NewOpenSslAesGcm},
    {"aes-128-gcm-siv", 16, NewAesGcmSiv},
    {"aes-256-gcm-siv", 32, NewAesGcmSiv},
    {"aegis-128l", 16, NewAegis128L},
    {"aegis-256", 32, NewAegis256},
    {"deoxys-ii-256-128", 32, NewDeoxysII256},
    {"ascon128", 16, NewAscon128},
    {"ascon128a", 16, NewAscon128a},
    {"lea-128-gcm", 16, NewLeaGcm},
    {"lea-256-gcm", 32, NewLeaGcm},
};

void Seal(benchmark::State& state, const Cipher& c) {
  auto aead = c.make(std::vector<uint8_t>(c.key, 7));
  const std::vector<uint8_t> nonce((*aead)->NonceSize(), 0), text(kChunk, 0x5a);
  std::vector<uint8_t> out(kChunk + (*aead)->Overhead());
  for (auto _ : state) {
    (*aead)->Seal(out.data(), nonce, text);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

void Open(benchmark::State& state, const Cipher& c) {
  auto aead = c.make(std::vector<uint8_t>(c.key, 7));
  const std::vector<uint8_t> nonce((*aead)->NonceSize(), 0), text(kChunk, 0x5a);
  std::vector<uint8_t> sealed(kChunk + (*aead)->Overhead()), out(kChunk);
  (*aead)->Seal(sealed.data(), nonce, text);
  for (auto _ : state) {
    if ((*aead)->Open(out.data(), nonce, sealed)) state.SkipWithError("open failed");
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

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
    for (const char* op : {"seal", "open"}) {
      auto theirs = rates_.find(std::string(op) + "/openssl-aes-128-gcm");
      if (theirs == rates_.end() || theirs->second == 0) continue;
      for (const Cipher& c : kCiphers) {
        auto ours = rates_.find(std::string(op) + "/" + c.name);
        if (ours == rates_.end() || ours == theirs) continue;
        std::printf("ratio %s 16384-byte chunks %s/openssl-aes-128-gcm: %.2f\n", op, c.name,
                    ours->second / theirs->second);
      }
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const Cipher& c : kCiphers) {
    benchmark::RegisterBenchmark((std::string("seal/") + c.name).c_str(), Seal, c);
    benchmark::RegisterBenchmark((std::string("open/") + c.name).c_str(), Open, c);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
