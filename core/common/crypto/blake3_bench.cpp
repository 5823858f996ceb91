// BLAKE3 (portable code, one chunk at a time) beside OpenSSL's SHA-256 on the same input: 64 bytes
// (a key derivation of the 2022 Shadowsocks methods) and 64 KiB (bulk). Throughput in bytes/s.
#include <openssl/sha.h>

#include <benchmark/benchmark.h>

#include <vector>

#include "common/crypto/blake3.h"

namespace {

using tarsel::common::crypto::Blake3;

void Blake3Hash(benchmark::State& state) {
  const std::vector<uint8_t> input(static_cast<size_t>(state.range(0)), 0x5a);
  for (auto _ : state)
    benchmark::DoNotOptimize(Blake3::Hash(input));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Sha256Hash(benchmark::State& state) {
  const std::vector<uint8_t> input(static_cast<size_t>(state.range(0)), 0x5a);
  uint8_t out[32];
  for (auto _ : state) {
    SHA256(input.data(), input.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Blake3SessionKey(benchmark::State& state) {
  const std::vector<uint8_t> material(32, 0x5a);
  uint8_t out[16];
  for (auto _ : state) {
    Blake3::DeriveKey("shadowsocks 2022 session subkey", material, out);
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(Blake3Hash)->Arg(64)->Arg(65536);
BENCHMARK(Sha256Hash)->Arg(64)->Arg(65536);
BENCHMARK(Blake3SessionKey);

}  // namespace
