#pragma once
// ML-KEM-768 (FIPS 203), the key encapsulation of TLS's X25519MLKEM768 hybrid, written here
// because OpenSSL 3.0 has none; its SHA-3 and SHAKE do the hashing. Secret-dependent steps
// (sampling, arithmetic, compression, the re-encryption check) run without branches or table
// look-ups on secret values.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::common::crypto {

inline constexpr size_t kMlKem768EncapsulationKeySize = 1184;
inline constexpr size_t kMlKem768DecapsulationKeySize = 2400;
inline constexpr size_t kMlKem768CiphertextSize = 1088;
inline constexpr size_t kMlKemSharedSecretSize = 32;

struct MlKem768KeyPair {
  std::vector<uint8_t> encapsulation_key;
  std::vector<uint8_t> decapsulation_key;
};

// The key pair of seeds d and z (ML-KEM.KeyGen_internal).
MlKem768KeyPair MlKem768KeyFromSeed(std::span<const uint8_t, 32> d, std::span<const uint8_t, 32> z);
// A key pair from the system's secure random source.
MlKem768KeyPair MlKem768GenerateKey();

struct MlKemEncapsulation {
  std::vector<uint8_t> ciphertext;
  std::vector<uint8_t> shared_secret;
};
// Encapsulates to `ek` with the randomness `m` (ML-KEM.Encaps_internal). A key of the wrong
// size, or with a coefficient not below q, is refused: "mlkem: invalid encapsulation key".
Result<MlKemEncapsulation> MlKem768Encapsulate(std::span<const uint8_t> ek,
                                               std::span<const uint8_t, 32> m);
// The same with fresh randomness.
Result<MlKemEncapsulation> MlKem768Encapsulate(std::span<const uint8_t> ek);

// The shared secret of a ciphertext. Wrong sizes and a damaged key fail; a forged ciphertext
// gives the implicit-rejection secret, as the standard says.
Result<std::vector<uint8_t>> MlKem768Decapsulate(std::span<const uint8_t> dk,
                                                 std::span<const uint8_t> ciphertext);

}  // namespace tarsel::common::crypto
