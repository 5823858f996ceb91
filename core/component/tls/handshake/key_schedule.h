#pragma once
// The TLS 1.3 key schedule (RFC 8446 section 7.1) over OpenSSL's digests and HKDF.
#include <openssl/evp.h>

#include <span>
#include <string_view>

#include "component/tls/handshake/wire.h"

namespace tarsel::component::tls::handshake {

Bytes Hash(const EVP_MD* md, std::span<const uint8_t> data);
Bytes Hmac(const EVP_MD* md, std::span<const uint8_t> key, std::span<const uint8_t> data);
Bytes HkdfExtract(const EVP_MD* md, std::span<const uint8_t> salt, std::span<const uint8_t> ikm);
Bytes HkdfExpand(const EVP_MD* md, std::span<const uint8_t> prk, std::span<const uint8_t> info,
                 size_t length);
// HKDF-Expand-Label with the "tls13 " prefix.
Bytes ExpandLabel(const EVP_MD* md, std::span<const uint8_t> secret, std::string_view label,
                  std::span<const uint8_t> context, size_t length);
// Derive-Secret: ExpandLabel over the hash of the transcript so far.
Bytes DeriveSecret(const EVP_MD* md, std::span<const uint8_t> secret, std::string_view label,
                   std::span<const uint8_t> transcript);

// The next application traffic secret after a KeyUpdate.
Bytes NextTrafficSecret(const EVP_MD* md, std::span<const uint8_t> secret);

// The TLS 1.3 exporter (RFC 8446 section 7.5) from the exporter master secret.
Bytes ExportKeyingMaterial(const EVP_MD* md, std::span<const uint8_t> exporter_master,
                           std::string_view label, std::span<const uint8_t> context, size_t length);

}  // namespace tarsel::component::tls::handshake
