// AES-128-GCM as a Shadowsocks stream uses it: each chunk is a sealed 2-byte length and a sealed
// payload. Opens and seals chunks of 2 KiB (what v2ray sends) and 16 KiB (the largest) with
// NewAesGcm and with OpenSSL, and prints the ratio of their throughputs at the end.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/crypto/aead.h"
#include "common/crypto/bench_rates.h"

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

}  // namespace

int main(int argc, char** argv) {
  return tarsel::common::crypto::bench::RunAndPrintRatios(argc, argv, [](const auto& rates) {
    for (const std::string op : {"open", "seal"})
      for (const std::string size : {"2048", "16384"})
        rates.PrintRatio(op + "/chosen/" + size, op + "/openssl/" + size,
                         op + " " + size + "-byte chunks chosen/openssl");
  });
}
