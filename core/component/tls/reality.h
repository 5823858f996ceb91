#pragma once
// The REALITY client: a browser-looking TLS 1.3 handshake whose session id carries a token
// sealed for the server's X25519 key. A REALITY server answers with a certificate signed by the
// key only the two ends share; any other server is the real site, and the client then browses
// it briefly, as a browser would, before hanging up.
#include <memory>
#include <string>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "component/tls/fingerprint.h"
#include "component/tls/reality_config.h"
#include "context/cancel/context.h"

namespace tarsel::component::tls {

// The error of a handshake with a server that did not prove the REALITY key; the connection
// has then been handed to the fallback browsing.
extern const Error ErrRealityAuthenticationFailed;  // "REALITY authentication failed"

// Runs the REALITY handshake on `conn` with `server_name` as SNI. On success the TLS connection
// is the caller's; on ErrRealityAuthenticationFailed it belongs to the fallback; on any other
// error `conn` stays the caller's.
common::net::conn::Task<Result<common::net::conn::ConnPtr>> GetRealityConn(
    context::cancel::ContextPtr ctx, common::net::conn::ConnPtr conn, std::string server_name,
    RealityConfig config, ClientHelloPreset preset);

// The 16-byte token before sealing: 1, 8, 2, the low bytes of the Unix time `unix_seconds` as
// a big-endian 64-bit number in bytes 0-7 (bytes 0-2 overwritten), then the short id.
std::array<uint8_t, 16> RealityTokenPlaintext(uint64_t unix_seconds,
                                              const std::array<uint8_t, 8>& short_id);

// The authentication key both ends derive: HKDF-SHA256 of the X25519 shared secret, salted
// with the first 20 bytes of the client random, info "REALITY".
std::vector<uint8_t> RealityAuthKey(std::span<const uint8_t> shared_secret,
                                    std::span<const uint8_t> client_random);

// What a REALITY certificate carries in its signature field: HMAC-SHA512 of its Ed25519 public
// key under the authentication key.
std::vector<uint8_t> RealityCertificateSignature(std::span<const uint8_t> auth_key,
                                                 std::span<const uint8_t> ed25519_public_key);

}  // namespace tarsel::component::tls
