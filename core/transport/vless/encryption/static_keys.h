#pragma once
// The server's static keys and the "relays" area of a client hello that runs an exchange with
// each of them in turn. Every key is X25519 or ML-KEM-768; from the second key on, the bytes
// of a key's exchange are masked with a keystream keyed by the previous key's result, and the
// hash of each next key proves that both sides hold the same chain. The result of the last
// key is the connection's static-exchange ("nfs") key.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::transport::vless::encryption {

enum class KeyKind { kX25519, kMlKem768 };

// Bytes of one key's exchange data in the relays area (an X25519 public key or an ML-KEM-768
// ciphertext).
size_t ExchangeSize(KeyKind k);

struct ClientStaticKey {
  KeyKind kind = KeyKind::kX25519;
  std::vector<uint8_t> public_bytes;  // X25519 public key (32) or encapsulation key (1184)
  std::array<uint8_t, 32> hash{};     // BLAKE3 of public_bytes
};

struct ServerStaticKey {
  KeyKind kind = KeyKind::kX25519;
  std::vector<uint8_t> secret;        // X25519 private key, or the ML-KEM decapsulation key
  std::vector<uint8_t> public_bytes;  // what the client holds for this key
  std::array<uint8_t, 32> hash{};
};

// A client key from its configured bytes: 32 (X25519) or 1184 (ML-KEM-768 encapsulation key).
Result<ClientStaticKey> ParseClientKey(std::span<const uint8_t> bytes);
// A server key from its configured bytes: 32 (X25519 private key) or 64 (ML-KEM-768 seed d‖z).
Result<ServerStaticKey> ParseServerKey(std::span<const uint8_t> bytes);

// Size of the relays area for this chain of key kinds.
size_t RelaysLength(std::span<const KeyKind> kinds);

// A configured chain of keys, parsed in order, and the size of its relays area.
template <class Key>
struct KeyChain {
  std::vector<Key> keys;
  size_t relays_length = 0;
};

// `parse` is ParseClientKey or ParseServerKey; no keys fail with `none`, and so does the first
// key that does not parse with its error.
template <class Key>
Result<KeyChain<Key>> ParseKeyChain(const std::vector<std::vector<uint8_t>>& bytes,
                                    Result<Key> (*parse)(std::span<const uint8_t>),
                                    const Error& none) {
  if (bytes.empty()) return none;
  KeyChain<Key> chain;
  std::vector<KeyKind> kinds;
  for (const auto& b : bytes) {
    Result<Key> key = parse(b);
    if (!key) return key.error();
    kinds.push_back(key->kind);
    chain.keys.push_back(std::move(*key));
  }
  chain.relays_length = RelaysLength(kinds);
  return chain;
}

// Fills `out` (RelaysLength bytes) with fresh exchanges to each key; gives the nfs key.
Result<std::vector<uint8_t>> WriteRelays(std::span<const ClientStaticKey> keys,
                                         std::span<const uint8_t, 16> iv, int xor_mode,
                                         std::span<uint8_t> out);
// Reads the relays area (unmasked in place) with the private keys; gives the nfs key.
Result<std::vector<uint8_t>> ReadRelays(std::span<const ServerStaticKey> keys,
                                        std::span<const uint8_t, 16> iv, int xor_mode,
                                        std::span<uint8_t> relays);

// X25519 through libsodium; a low-order peer point (all-zero result) fails.
struct X25519KeyPair {
  std::array<uint8_t, 32> secret{};
  std::array<uint8_t, 32> public_key{};
};
X25519KeyPair X25519Generate();
Result<std::vector<uint8_t>> X25519Exchange(std::span<const uint8_t> secret,
                                            std::span<const uint8_t> peer_public);

}  // namespace tarsel::transport::vless::encryption
