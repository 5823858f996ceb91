#pragma once
// The primitives of the WireGuard handshake: BLAKE2s hashing, HMAC-BLAKE2s and the key
// derivation built on it, the 16-byte keyed BLAKE2s used for mac1/mac2, X25519, and the two
// AEADs (ChaCha20-Poly1305 with a 64-bit counter nonce, XChaCha20-Poly1305 for cookies).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarsel::transport::wireguard {

using Key = std::array<uint8_t, 32>;
using Mac = std::array<uint8_t, 16>;
using Bytes = std::span<const uint8_t>;

constexpr size_t kAeadTag = 16;

// BLAKE2s-256 of the concatenation of the parts.
Key Hash(std::initializer_list<Bytes> parts);
Key Hmac(const Key& key, std::initializer_list<Bytes> parts);
// HKDF-style expansion of the Noise framework: the first one, two or three outputs.
Key Kdf1(const Key& chaining, Bytes input);
std::array<Key, 2> Kdf2(const Key& chaining, Bytes input);
std::array<Key, 3> Kdf3(const Key& chaining, Bytes input);
// Keyed BLAKE2s with a 16-byte output (the key may be 16 or 32 bytes).
Mac KeyedMac(Bytes key, Bytes input);

// A fresh private key (clamped) and its public key.
Key NewPrivateKey();
Key PublicKey(const Key& private_key);
// X25519; empty when the result is all zeros (a low-order public key).
std::optional<Key> SharedSecret(const Key& private_key, const Key& public_key);

// ChaCha20-Poly1305 with the nonce 4 zero bytes + little-endian counter. Seal writes
// plaintext.size() + 16 bytes to out (out may equal plaintext's start).
void AeadSeal(const Key& key, uint64_t counter, Bytes plaintext, Bytes additional, uint8_t* out);
// False when the tag does not match; writes ciphertext.size() - 16 bytes.
bool AeadOpen(const Key& key, uint64_t counter, Bytes ciphertext, Bytes additional, uint8_t* out);
// XChaCha20-Poly1305 with a 24-byte nonce.
void XAeadSeal(const Key& key, std::span<const uint8_t, 24> nonce, Bytes plaintext,
               Bytes additional, uint8_t* out);
bool XAeadOpen(const Key& key, std::span<const uint8_t, 24> nonce, Bytes ciphertext,
               Bytes additional, uint8_t* out);

void RandomBytes(std::span<uint8_t> out);
// Clears a secret so that the compiler cannot drop the write.
void Wipe(std::span<uint8_t> secret);

}  // namespace tarsel::transport::wireguard
