#pragma once
// The server side of ECH: opening the inner ClientHello sealed in an outer one.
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

}  // namespace tarsel::component::tls::server
