#pragma once
// AEGIS-128L and AEGIS-256 (the CFRG AEGIS draft) with a choice of tag length and of the AES
// round's implementation, for the tests; the rest of the engine uses NewAegis128L/NewAegis256.
#include "common/crypto/aead.h"

namespace tarsel::common::crypto {

enum class AegisVariant { k128L, k256 };

// Whether this CPU has the AES round instruction.
bool AegisHardwareSupported();

// tag_size is 16 or 32; hardware selects the AES instruction (when supported) over the
// portable round.
Result<AeadPtr> NewAegis(AegisVariant variant, std::span<const uint8_t> key, size_t tag_size,
                         bool hardware);

// One AES encryption round (ShiftRows, SubBytes, MixColumns, then the round key added), as the
// AEGIS state update uses it; portable form, exposed for its test vector.
void AesRoundPortable(const uint8_t in[16], const uint8_t round_key[16], uint8_t out[16]);

}  // namespace tarsel::common::crypto
