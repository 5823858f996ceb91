// Seals and opens 16 KiB chunks (the largest a Shadowsocks stream sends) with the hand-written
// AEADs and with OpenSSL's AES-128-GCM, and prints each one's ratio to OpenSSL at the end.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/crypto/aead.h"
#include "common/crypto/aegis.h"
#include "common/crypto/bench_rates.h"

namespace {

using namespace tarsel::common::crypto;

// Size of the text in each timed call; the tag comes on top, so sealed buffers are kChunk +
// Overhead() bytes.
constexpr size_t kChunk = 16384;

// One row per cipher: name builds both the registered benchmark name and the name used for the
// ratio, and key is the key length in bytes that make is given.
struct Cipher {
  const char* name;
  size_t key;
  tarsel::Result<AeadPtr> (*make)(std::span<const uint8_t>);
};

// The OpenSSL row is the baseline, found by its name in main, so renaming it here means renaming
// it there too.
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
    // Makes the compiler treat the written buffer as observed, so the sealing cannot be optimised
    // away.
    benchmark::ClobberMemory();
  }
  // Counts text bytes only, not tags: 1,000 iterations make 16,384,000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

void Open(benchmark::State& state, const Cipher& c) {
  auto aead = c.make(std::vector<uint8_t>(c.key, 7));
  const std::vector<uint8_t> nonce((*aead)->NonceSize(), 0), text(kChunk, 0x5a);
  // Sealing happens once, before the timed loop, so the loop measures opening alone.
  std::vector<uint8_t> sealed(kChunk + (*aead)->Overhead()), out(kChunk);
  (*aead)->Seal(sealed.data(), nonce, text);
  for (auto _ : state) {
    // Open returns an error that tests true on failure; a failing cipher is then reported as an
    // error rather than as a speed.
    if ((*aead)->Open(out.data(), nonce, sealed)) state.SkipWithError("open failed");
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

}  // namespace

int main(int argc, char** argv) {
  for (const Cipher& c : kCiphers) {
    benchmark::RegisterBenchmark((std::string("seal/") + c.name).c_str(), Seal, c);
    benchmark::RegisterBenchmark((std::string("open/") + c.name).c_str(), Open, c);
  }
  return tarsel::common::crypto::bench::RunAndPrintRatios(argc, argv, [](const auto& rates) {
    for (const std::string op : {"seal", "open"})
      for (const Cipher& c : kCiphers) {
        // The baseline is not compared with itself.
        if (std::string(c.name) == "openssl-aes-128-gcm") continue;
        // These names must match the ones registered above, operation, slash, then cipher name.
        rates.PrintRatio(op + "/" + c.name, op + "/openssl-aes-128-gcm",
                         op + " 16384-byte chunks " + c.name + "/openssl-aes-128-gcm");
      }
  });
}
