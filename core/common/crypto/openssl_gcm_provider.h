#pragma once
// An OpenSSL library context for TLS whose AES-128-GCM and AES-256-GCM run on the project's wide
// AES-GCM (WideAesGcm), through a provider of our own; everything else there comes from
// OpenSSL's default provider. OpenSSL 3.0's own GCM seals a 16 KiB record at about half the
// speed on CPUs with 256-bit or 512-bit AES instructions, and its TLS connections spend a third
// of their time there. Only contexts made from this one change: the rest of the process keeps
// OpenSSL's default library context.
#include <openssl/types.h>

namespace tarsel::common::crypto {

// The context to make SSL_CTXs from (SSL_CTX_new_ex); nullptr, which is OpenSSL's default
// context, on CPUs without the wide instructions.
OSSL_LIB_CTX* WideAesGcmLibraryContext();

// The property that selects our ciphers in a fetch from that context (which prefers them).
inline constexpr char kWideAesGcmProperty[] = "provider=nerovik-gcm";

}  // namespace tarsel::common::crypto
