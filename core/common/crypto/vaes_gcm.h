#pragma once
// AES-GCM written for x86-64 CPUs with 512-bit AES and carry-less multiply (VAES, VPCLMULQDQ,
// AVX-512). Written here because OpenSSL 3.0's EVP spends about half a microsecond of fixed work
// on every message (as much as encrypting the 2 KiB chunks most servers send) and has no path
// for these instructions; Shadowsocks opens two messages per chunk.
#include <span>

#include "common/crypto/wide_aes_gcm.h"

namespace tarsel::common::crypto {

// True when this CPU and OS run the instructions NewVaesGcm needs.
bool VaesGcmSupported();

// AES-GCM with a 12-byte nonce and a 16-byte tag, as NewAesGcm. Only when VaesGcmSupported();
// the key is 16, 24 or 32 bytes.
std::unique_ptr<WideAesGcm> NewVaesGcm(std::span<const uint8_t> key);

}  // namespace tarsel::common::crypto
