#pragma once
// Browser fingerprints: the "client-fingerprint" names, the ClientHello preset each selects, and
// the client connection that sends it (the engine's own TLS client, reading the same
// configuration record as the OpenSSL client, so no configuration is converted).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/net/conn/conn.h"
#include "component/ca/tls_config.h"
#include "component/tls/engine/conn.h"
#include "component/tls/preset/randomized.h"

namespace tarsel::component::tls {

struct ClientHelloPreset {
  std::string Client;
  std::string Version;
  // Only the randomized preset has these.
  std::optional<uint64_t> Seed;
  std::optional<preset::RandomizedWeights> Weights;

  bool Empty() const { return Client.empty(); }
};

// The preset of a fingerprint name, and whether the name is one ("random" answers with the
// preset drawn once per run; "" and "none" are no fingerprint; other names log a warning).
std::pair<ClientHelloPreset, bool> GetFingerprint(const std::string& name);

// The ClientHello layout of a preset; an error for one without a layout.
Result<handshake::HelloLayout> HelloLayoutOf(const ClientHelloPreset& preset);

// A client connection on `c` that sends the preset's ClientHello.
Result<std::shared_ptr<engine::Conn>> UClient(common::net::conn::ConnPtr c, ca::TLSConfigPtr config,
                                              const ClientHelloPreset& preset);

// For WebSocket over TLS: the ALPN extension offers exactly "http/1.1" (one is appended when the
// layout has none). Before the handshake only.
Error BuildWebsocketHandshakeState(engine::Conn& conn);
// Takes X25519MLKEM768 out of the supported groups and key shares; the rest keeps its order.
Error BuildRemovedX25519MLKEM768HandshakeState(engine::Conn& conn);

}  // namespace tarsel::component::tls
