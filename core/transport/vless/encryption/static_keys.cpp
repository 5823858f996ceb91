#include "transport/vless/encryption/static_keys.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <type_traits>

#include "common/crypto/blake3.h"
#include "common/crypto/mlkem768.h"
#include "transport/vless/encryption/errors.h"
#include "transport/vless/encryption/keystream.h"

namespace tarsel::transport::vless::encryption {

namespace {

constexpr size_t kHashSize = 32;
namespace cc = common::crypto;

void EnsureSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

// A fresh exchange to `key` in `data` (before masking); gives the shared secret.
Result<std::vector<uint8_t>> MakeExchange(const ClientStaticKey& key, std::span<uint8_t> data) {
  if (key.kind == KeyKind::kX25519) {
    const X25519KeyPair eph = X25519Generate();
    std::copy(eph.public_key.begin(), eph.public_key.end(), data.begin());
    return X25519Exchange(eph.secret, key.public_bytes);
  }
  auto enc = cc::MlKem768Encapsulate(key.public_bytes);
  if (!enc) return enc.error();
  std::copy(enc->ciphertext.begin(), enc->ciphertext.end(), data.begin());
  return std::move(enc->shared_secret);
}

// The shared secret of the exchange in `data` (unmasked) with the private key.
Result<std::vector<uint8_t>> OpenExchange(const ServerStaticKey& key, std::span<uint8_t> data) {
  if (key.kind == KeyKind::kX25519) {
    if ((data[31] & 0x80) != 0) return kX25519HighBit;
    return X25519Exchange(key.secret, data);
  }
  return cc::MlKem768Decapsulate(key.secret, data);
}

Error WriteHash(const ClientStaticKey& next, std::span<uint8_t> hash, Keystream& mask) {
  std::copy(next.hash.begin(), next.hash.end(), hash.begin());
  mask.Xor(hash);
  return {};
}

Error CheckHash(const ServerStaticKey& next, std::span<uint8_t> hash, Keystream& mask) {
  mask.Xor(hash);
  if (!std::equal(hash.begin(), hash.end(), next.hash.begin())) return UnexpectedHash32Error(hash);
  return {};
}

// The relays area both sides walk: an exchange per key, and between two exchanges the next
// key's hash, masked by a keystream of the secret before it. An exchange is masked by its
// key (with a xor mode) and its start by the keystream before it; the writer masks after making
// it, the reader unmasks before opening it.
template <class Key, class Exchange, class Hash>
Result<std::vector<uint8_t>> WalkRelays(std::span<const Key> keys, std::span<const uint8_t, 16> iv,
                                        int xor_mode, std::span<uint8_t> relays, Exchange exchange,
                                        Hash hash) {
  constexpr bool kReading = std::is_same_v<Key, ServerStaticKey>;
  std::optional<Keystream> previous;
  std::vector<uint8_t> result;
  size_t pos = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    const Key& key = keys[i];
    std::span<uint8_t> data = relays.subspan(pos, ExchangeSize(key.kind));
    const auto mask = [&] {
      if (xor_mode > 0) Keystream(key.public_bytes, iv).Xor(data);
      if (previous) previous->Xor(data.first(kHashSize));
    };
    if (kReading) mask();
    auto secret = exchange(key, data);
    if (!secret) return secret.error();
    if (!kReading) mask();
    result = std::move(*secret);
    pos += data.size();
    if (i + 1 < keys.size()) {
      previous.emplace(result, iv);
      if (Error err = hash(keys[i + 1], relays.subspan(pos, kHashSize), *previous)) return err;
      pos += kHashSize;
    }
  }
  return result;
}
}  // namespace

size_t ExchangeSize(KeyKind k) {
  return k == KeyKind::kX25519 ? 32 : cc::kMlKem768CiphertextSize;
}

X25519KeyPair X25519Generate() {
  EnsureSodium();
  X25519KeyPair kp;
  if (RandomBytes(kp.secret)) std::abort();
  crypto_scalarmult_curve25519_base(kp.public_key.data(), kp.secret.data());
  return kp;
}

Result<std::vector<uint8_t>> X25519Exchange(std::span<const uint8_t> secret,
                                            std::span<const uint8_t> peer_public) {
  EnsureSodium();
  if (secret.size() != 32 || peer_public.size() != 32)
    return Error::New("x25519: invalid key size");
  std::vector<uint8_t> shared(32);
  if (crypto_scalarmult_curve25519(shared.data(), secret.data(), peer_public.data()) != 0)
    return Error::New("x25519: bad remote input: low order point");
  return shared;
}

Result<ClientStaticKey> ParseClientKey(std::span<const uint8_t> bytes) {
  ClientStaticKey key;
  if (bytes.size() == 32) {
    key.kind = KeyKind::kX25519;
  } else if (bytes.size() == cc::kMlKem768EncapsulationKeySize) {
    key.kind = KeyKind::kMlKem768;
    // A trial encapsulation checks the key the way every later one will.
    auto trial = cc::MlKem768Encapsulate(bytes);
    if (!trial) return trial.error();
  } else {
    return Error::New("invalid key size");
  }
  key.public_bytes.assign(bytes.begin(), bytes.end());
  key.hash = cc::Blake3::Hash(key.public_bytes);
  return key;
}

Result<ServerStaticKey> ParseServerKey(std::span<const uint8_t> bytes) {
  ServerStaticKey key;
  if (bytes.size() == 32) {
    EnsureSodium();
    key.kind = KeyKind::kX25519;
    key.secret.assign(bytes.begin(), bytes.end());
    key.public_bytes.resize(32);
    crypto_scalarmult_curve25519_base(key.public_bytes.data(), key.secret.data());
  } else if (bytes.size() == 64) {
    key.kind = KeyKind::kMlKem768;
    auto pair = cc::MlKem768KeyFromSeed(bytes.first<32>(), bytes.subspan<32, 32>());
    key.secret = std::move(pair.decapsulation_key);
    key.public_bytes = std::move(pair.encapsulation_key);
  } else {
    return Error::New("invalid key size");
  }
  key.hash = cc::Blake3::Hash(key.public_bytes);
  return key;
}

size_t RelaysLength(std::span<const KeyKind> kinds) {
  size_t n = 0;
  for (KeyKind k : kinds)
    n += ExchangeSize(k) + kHashSize;
  return n == 0 ? 0 : n - kHashSize;
}

Result<std::vector<uint8_t>> WriteRelays(std::span<const ClientStaticKey> keys,
                                         std::span<const uint8_t, 16> iv, int xor_mode,
                                         std::span<uint8_t> out) {
  return WalkRelays(keys, iv, xor_mode, out, MakeExchange, WriteHash);
}

Result<std::vector<uint8_t>> ReadRelays(std::span<const ServerStaticKey> keys,
                                        std::span<const uint8_t, 16> iv, int xor_mode,
                                        std::span<uint8_t> relays) {
  return WalkRelays(keys, iv, xor_mode, relays, OpenExchange, CheckHash);
}

}  // namespace tarsel::transport::vless::encryption
