#pragma once
// The alerts a TLS peer ends a connection with, as errors of their own: the client's failures
// wrap the one it received, so a caller tells a refusal by its alert number, never by the
// library's text.
#include <cstdint>
#include <optional>

#include "common/errors/result.h"

namespace tarsel::component::tls {

// The same value for every call with `alert`: test with Is.
const Error& PeerAlert(uint8_t alert);

// The alert that an OpenSSL error code reports as received from the peer, if it is one.
std::optional<uint8_t> ReceivedAlert(unsigned long openssl_error);

}  // namespace tarsel::component::tls
