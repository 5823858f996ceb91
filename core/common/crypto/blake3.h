#pragma once
// BLAKE3 in its three modes (hash, keyed hash, key derivation) with output of any length.
// Written here because neither OpenSSL 3.0 nor libsodium 1.0.18 has it; the Shadowsocks 2022
// methods derive their session keys with it. Portable C++: a chunk at a time, no SIMD.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tarsel::common::crypto {

class Blake3 {
 public:
  static constexpr size_t kKeySize = 32;
  static constexpr size_t kOutSize = 32;

  // The plain hash.
  Blake3();
  // The keyed hash (a MAC) under a 32-byte key.
  static Blake3 Keyed(std::span<const uint8_t, kKeySize> key);
  // Key derivation: the context text picks the purpose; the key material goes in with Update.
  static Blake3 DeriveKey(std::string_view context);

  void Update(std::span<const uint8_t> input);
  // Fills out with output bytes (any length: the extendable output starts at byte 0). The state
  // is unchanged, so more input may follow.
  void Finalize(std::span<uint8_t> out) const;

  // One-call forms.
  static std::array<uint8_t, kOutSize> Hash(std::span<const uint8_t> input);
  static void DeriveKey(std::string_view context, std::span<const uint8_t> material,
                        std::span<uint8_t> out);

 private:
  using Words = std::array<uint32_t, 8>;

  Blake3(const Words& key, uint32_t flags);
  // Folds the finished chunk into the tree of chaining values.
  void PushChunk(const Words& cv);

  Words key_;
  uint32_t flags_;
  // The chunk being filled.
  Words chunk_cv_;
  std::array<uint8_t, 64> block_{};
  size_t block_len_ = 0;
  uint8_t blocks_compressed_ = 0;
  uint64_t chunk_counter_ = 0;
  // Chaining values of complete subtrees, one per set bit of chunk_counter_.
  std::array<Words, 54> stack_{};
  size_t stack_len_ = 0;
};

}  // namespace tarsel::common::crypto
