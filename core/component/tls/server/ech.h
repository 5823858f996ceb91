#pragma once
// The server side of ECH: opening the inner ClientHello sealed in an outer one.
#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <vector>

#include "common/crypto/hpke.h"
#include "component/tls/server/client_hello.h"

namespace tarsel::component::tls::server {

struct EchKey {
  Bytes config;       // the ECHConfig (version, length, contents)
  Bytes private_key;  // its X25519 HPKE key
};

// What a server answers ECH with, taken afresh for each handshake (keys may be reloaded).
struct EchServerKeys {
  std::vector<EchKey> keys;
  Bytes retry_configs;  // the ECHConfigList sent when none of the keys opens a hello (may be empty)
};

struct EchOpened {
  Bytes inner;  // the inner ClientHello message
  // Opens the inner hello of the second outer one after a HelloRetryRequest.
  std::shared_ptr<common::crypto::hpke::Context> context;
};

// The inner ClientHello of the outer `message` (parsed as `outer`) when one of `keys` opens
// it, with the outer session id restored and the padding removed.
std::optional<EchOpened> OpenEch(const ClientHelloInfo& outer, const Bytes& message,
                                 const std::vector<EchKey>& keys);
// The same for the second outer hello, sealed under the first one's context.
std::optional<Bytes> OpenEchAgain(const ClientHelloInfo& outer, const Bytes& message,
                                  EchOpened& first);

// Tells the client its inner hello was taken: the last 8 bytes of the ServerHello's random, or
// of a HelloRetryRequest (whose ECH extension of 8 bytes must end it), become the
// confirmation over `before` (the transcript up to `message`) and `message` with them zero,
// keyed by the inner hello's random.
void ConfirmEch(const EVP_MD* md, std::span<const uint8_t> inner_random,
                std::span<const uint8_t> before, Bytes& message, bool retry);

}  // namespace tarsel::component::tls::server
