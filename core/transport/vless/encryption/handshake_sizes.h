#pragma once
// The sizes of the handshake's fixed fields, the same on both sides: the client's public part
// (its ML-KEM-768 encapsulation key and X25519 key), the server's (the ML-KEM ciphertext and
// its X25519 key), and the sealed length and ticket fields.
#include <cstddef>

#include "common/crypto/mlkem768.h"
#include "transport/vless/encryption/counter_aead.h"

namespace tarsel::transport::vless::encryption {

inline constexpr size_t kClientPublicSize =
    common::crypto::kMlKem768EncapsulationKeySize + 32;                                    // 1216
inline constexpr size_t kServerPublicSize = common::crypto::kMlKem768CiphertextSize + 32;  // 1120
inline constexpr size_t kSealedLengthSize = 2 + kTagSize;                                  // 18
inline constexpr size_t kSealedTicketSize = 16 + kTagSize;                                 // 32

}  // namespace tarsel::transport::vless::encryption
