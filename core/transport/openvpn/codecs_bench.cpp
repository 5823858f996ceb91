// Seal and open of 1400-byte data packets per data-channel cipher (bench/openvpn_codecs.sh
// runs it beside `openssl speed`). Each iteration seals one packet and opens it on the peer's
// channel, so bytes processed count 2 x 1400.
#include <benchmark/benchmark.h>

#include <vector>

#include "transport/openvpn/data_channel.h"

namespace ovpn = tarsel::transport::openvpn;

namespace {

void SealOpen(benchmark::State& state, const char* cipher, size_t key_len, const char* auth) {
  const std::vector<uint8_t> send(key_len, 1), recv(key_len, 3), mac_a(64, 2), mac_b(64, 4);
  ovpn::KeyMaterial m{send, mac_a, recv, mac_b};
  ovpn::KeyMaterial mirror{recv, mac_b, send, mac_a};
  auto client = ovpn::DataChannel::New(&m, cipher, auth, 7, 0);
  auto server = ovpn::DataChannel::New(&mirror, cipher, auth, 7, 0);
  const std::vector<uint8_t> payload(1400, 0x45);
  for (auto _ : state) {
    auto packet = (*client)->Encrypt(payload);
    auto plain = (*server)->Decrypt(*packet);
    if (!plain || plain->size() != payload.size()) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(plain->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * 1400);
}

// The shared AEAD alone on the same sizes: what the packet framing adds is the difference.
void BareAead(benchmark::State& state,
              tarsel::Result<tarsel::common::crypto::AeadPtr> (*make)(std::span<const uint8_t>)) {
  const std::vector<uint8_t> key(32, 1);
  auto seal = make(key);
  auto open = make(key);
  std::vector<uint8_t> buf(1400 + 16, 0x45);
  const uint8_t nonce[12] = {};
  const uint8_t ad[8] = {};
  for (auto _ : state) {
    (*seal)->Seal(buf.data(), nonce, std::span<const uint8_t>(buf.data(), 1400), ad);
    if ((*open)->Open(buf.data(), nonce, buf, ad)) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * 1400);
}

}  // namespace

BENCHMARK_CAPTURE(BareAead, AES_256_GCM, tarsel::common::crypto::NewAesGcm);
BENCHMARK_CAPTURE(BareAead, CHACHA20_POLY1305, tarsel::common::crypto::NewChacha20Poly1305);
BENCHMARK_CAPTURE(SealOpen, AES_128_GCM, "AES-128-GCM", 16, "");
BENCHMARK_CAPTURE(SealOpen, AES_256_GCM, "AES-256-GCM", 32, "");
BENCHMARK_CAPTURE(SealOpen, CHACHA20_POLY1305, "CHACHA20-POLY1305", 32, "");
BENCHMARK_CAPTURE(SealOpen, AES_256_CBC_SHA256, "AES-256-CBC", 32, "SHA256");
