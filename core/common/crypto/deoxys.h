#pragma once
// Deoxys-II-256-128 (the CAESAR final portfolio's nonce-misuse-resistant Deoxys) with a choice of
// the AES round's implementation, for the tests; the rest of the engine uses NewDeoxysII256.
#include "common/crypto/aead.h"

namespace tarsel::common::crypto {

// 32-byte key, 15-byte nonce, 16-byte tag. hardware selects the AES instruction (when the CPU
// has it) over the portable round.
Result<AeadPtr> NewDeoxysII(std::span<const uint8_t> key, bool hardware);

}  // namespace tarsel::common::crypto
