#pragma once
// The messages of the server's TLS 1.3 flight that the record server and the QUIC server build
// alike: the key exchange answer, ServerHello, Certificate, CertificateVerify and Finished.
#include <openssl/evp.h>

#include <optional>
#include <span>
#include <vector>

#include "common/errors/result.h"
#include "component/tls/handshake/wire.h"
#include "component/tls/server/client_hello.h"
#include "component/tls/server/conn.h"

namespace tarsel::component::tls::server {

bool ListHas(const std::vector<uint16_t>& list, uint16_t v);

// The server's half of the key exchange: its key_share bytes and the shared secret.
struct Exchange {
  uint16_t group = 0;
  Bytes share;
  Bytes secret;
};

// X25519 when the client offered a share for it, else the X25519MLKEM768 hybrid.
Result<Exchange> AnswerKeyShare(const ClientHelloInfo& hello);

// Starts a TLS 1.3 ServerHello in `w` (a HelloRetryRequest by its random): the legacy version,
// `random`, the client's session id, `suite`, no compression, and the extensions block opened
// with supported_versions in it. Returns the block's mark for w.Close.
size_t OpenServerHello(handshake::WireWriter& w, std::span<const uint8_t> random,
                       const ClientHelloInfo& hello, uint16_t suite);

// ServerHello for TLS 1.3 with `suite` and the server's share (and the PSK it resumes with).
Bytes ServerHelloMessage(const ClientHelloInfo& hello, uint16_t suite, const Exchange& exchange,
                         std::optional<uint16_t> selected_identity = std::nullopt);

// A HelloRetryRequest for TLS 1.3 with `suite`, asking for a share of `group`; with
// `ech_confirmation` it ends with an ECH extension of 8 zero bytes (see ConfirmEch).
Bytes HelloRetryRequestMessage(const ClientHelloInfo& hello, uint16_t suite, uint16_t group,
                               bool ech_confirmation = false);

// The group a HelloRetryRequest should ask for when AnswerKeyShare found no share it can
// answer: one the client supports and this server can answer (none: the handshake fails).
std::optional<uint16_t> RetryGroup(const ClientHelloInfo& hello);

Bytes CertificateMessage(const Credential& credential);

// CertificateVerify: the credential's signature with `scheme` over the hash of `transcript`
// (which ends with the Certificate message); an error when the key cannot sign.
Result<Bytes> CertificateVerifyMessage(const EVP_MD* md, const Credential& credential,
                                       uint16_t scheme, std::span<const uint8_t> transcript);

// Finished over `transcript` with the finished key of `base_secret`.
Bytes FinishedMessage(const EVP_MD* md, std::span<const uint8_t> base_secret,
                      std::span<const uint8_t> transcript);

}  // namespace tarsel::component::tls::server
