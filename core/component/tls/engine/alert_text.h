#pragma once
// Names of TLS alerts, for the error a peer's alert becomes.
#include <cstdint>
#include <string>

namespace tarsel::component::tls::engine {

// "handshake failure", "bad certificate", ...; "alert(<n>)" for an unknown one.
std::string AlertText(uint8_t alert);

}  // namespace tarsel::component::tls::engine
