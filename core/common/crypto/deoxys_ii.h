#pragma once
// Deoxys-II-256-128 with a choice of the AES round's implementation, for the tests; the rest of
// the engine uses NewDeoxysII(key).
#include "common/crypto/aead.h"

namespace tarsel::common::crypto {

// hardware selects the AES round instruction (when the CPU has it) over the portable round.
Result<AeadPtr> NewDeoxysII(std::span<const uint8_t> key, bool hardware);

}  // namespace tarsel::common::crypto
