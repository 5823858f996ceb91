// Seals 16 KiB chunks (the largest a Shadowsocks stream sends) with our portable
// ChaCha8-Poly1305 and with OpenSSL's ChaCha20-Poly1305, and prints the ratio at the end.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/crypto/aead.h"
#include "common/crypto/bench_rates.h"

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

}  // namespace

int main(int argc, char** argv) {
  return tarsel::common::crypto::bench::RunAndPrintRatios(argc, argv, [](const auto& rates) {
    rates.PrintRatio("seal/chacha8/16384", "seal/openssl-chacha20/16384",
                     "seal 16384-byte chunks chacha8/openssl-chacha20");
  });
}
