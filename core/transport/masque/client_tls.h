#pragma once
// The TLS side of a MASQUE client: the service knows the client by its EC key and the client
// knows the server by its public key. The client certificate is made anew for each handshake
// (valid from five minutes back, for a day), so a long-lived adapter never presents an expired
// one; the server is accepted only if its leaf certificate carries the pinned key.
#include <openssl/evp.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/errors/result.h"
#include "component/ca/tls_config.h"

namespace tarsel::transport::masque {

namespace ca = component::ca;

// The pinning check's failures, one per certificate the server presented: a key other than the
// pinned one, and a key that is not ECDSA at all.
extern const Error ErrServerKeyMismatch;  // "... different public key than what we trust"
extern const Error ErrServerKeyNotEcdsa;

// A self-signed certificate for `key`, valid from `now` - 5 min to `now` + 24 h.
Result<ca::KeyPairPtr> FreshClientCertificate(const std::shared_ptr<EVP_PKEY>& key,
                                              std::chrono::system_clock::time_point now);

// Client settings offering ALPN "h3" (the caller may replace the list); with
// `skip_cert_verify` the server's key is not checked. The settings are complete (usable by
// both the QUIC handshake and the TLS client over TCP).
Result<ca::TLSConfigPtr> PrepareTlsConfig(std::shared_ptr<EVP_PKEY> private_key,
                                          std::shared_ptr<EVP_PKEY> server_key,
                                          std::string server_name, bool skip_cert_verify);

// SEC 1 DER of an EC private key, and PKIX DER of an ECDSA public key, both standard base64
// with padding; the errors carry the texts the "masque" entry reports.
Result<std::shared_ptr<EVP_PKEY>> DecodePrivateKey(const std::string& base64);
Result<std::shared_ptr<EVP_PKEY>> DecodeServerPublicKey(const std::string& base64);

}  // namespace tarsel::transport::masque
