#pragma once
// The server side of ECH: opening the inner ClientHello sealed in an outer one.
#include <optional>
#include <vector>

#include "component/tls/server/client_hello.h"

namespace tarsel::component::tls::server {

struct EchKey {
  Bytes config;       // the ECHConfig (version, length, contents)
  Bytes private_key;  // its X25519 HPKE key
};

// The inner ClientHello message of the outer `message` (parsed as `outer`) when one of `keys`
// opens it, with the outer session id restored and the padding removed.
std::optional<Bytes> OpenEch(const ClientHelloInfo& outer, const Bytes& message,
                             const std::vector<EchKey>& keys);

}  // namespace tarsel::component::tls::server
