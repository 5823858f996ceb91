#pragma once
// Handshake signatures: checking the server's CertificateVerify and signing the client's.
#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "component/tls/handshake/wire.h"

namespace tarsel::component::tls::handshake {

// The content a TLS 1.3 CertificateVerify signs: 64 spaces, the context string, a zero byte and
// the transcript hash.
Bytes CertificateVerifyContent(std::string_view context, std::span<const uint8_t> transcript_hash);

// Checks `signature` over `data` with `key` for `scheme`; a scheme that does not fit the key
// fails too. TLS 1.2 does not bind the ECDSA schemes to one curve.
Error VerifySignature(EVP_PKEY* key, uint16_t scheme, std::span<const uint8_t> data,
                      std::span<const uint8_t> signature, bool tls12 = false);

Result<Bytes> Sign(EVP_PKEY* key, uint16_t scheme, std::span<const uint8_t> data);

// The first scheme of `accepted` that `key` can sign with: in TLS 1.3 no PKCS #1 v1.5 and no
// SHA-1; TLS 1.2 takes PKCS #1 v1.5 and unbound ECDSA too (still no SHA-1).
std::optional<uint16_t> PickScheme(EVP_PKEY* key, const std::vector<uint16_t>& accepted,
                                   bool tls12 = false);

}  // namespace tarsel::component::tls::handshake
