#pragma once
// AES-GCM for x86-64 CPUs with AES and carry-less multiply on 256-bit registers (VAES,
// VPCLMULQDQ with AVX2) but no AVX-512, such as AMD's Zen 3: two blocks per instruction where
// OpenSSL 3.0 takes one, and none of its EVP's fixed work per message.
#include <span>

#include "common/crypto/wide_aes_gcm.h"

namespace tarsel::common::crypto {

// True when this CPU and OS run the instructions NewVaes256Gcm needs.
bool Vaes256GcmSupported();

// AES-GCM with a 12-byte nonce and a 16-byte tag, as NewAesGcm. Only when
// Vaes256GcmSupported(); the key is 16, 24 or 32 bytes.
std::unique_ptr<WideAesGcm> NewVaes256Gcm(std::span<const uint8_t> key);

}  // namespace tarsel::common::crypto
