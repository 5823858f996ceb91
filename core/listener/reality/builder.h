#pragma once
// The REALITY server: a client that carries a token sealed for our key (in its TLS session id,
// with an accepted short id, server name and time) gets a TLS 1.3 session of its own, whose
// per-connection certificate proves the key back to it. Everyone else (browsers, probes) is
// relayed to the real site, so that it sees that site.
#include <array>
#include <memory>
#include <set>
#include <string>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "component/tls/server/reality.h"
#include "constant/tunnel.h"
#include "listener/reality/config.h"

namespace tarsel::listener::reality {

// How a handshake of a client that was relayed to the site ends once the relay is over.
extern const Error ErrRelayedToDest;  // "reality: client relayed to dest"

class Builder {
 public:
  // Checks and converts `config`. Errors: "decode private key: %w", "invalid private key",
  // "invalid short_id[%d]: %s", "decode short_id[%d] '%s': %w". The site is reached through
  // `tunnel` (with the configuration's proxy when set).
  static Result<std::shared_ptr<const Builder>> Build(const Config& config,
                                                      std::shared_ptr<constant::Tunnel> tunnel);

  // One accepted stream: the authenticated client's TLS connection, or, for any other client,
  // the relay to the site until it ends, and then ErrRelayedToDest (or the dial error).
  static common::net::conn::Task<Result<common::net::conn::ConnPtr>> Handshake(
      std::shared_ptr<const Builder> self, common::net::conn::ConnPtr raw);

  const component::tls::server::RealityServerConfig& ServerConfig() const { return server_; }

 private:
  Builder() = default;

  std::string dest_;
  std::string proxy_;
  std::set<std::string> server_names_;
  component::tls::server::RealityServerConfig server_;
  LimitFallback upload_;
  LimitFallback download_;
  std::shared_ptr<constant::Tunnel> tunnel_;
};

}  // namespace tarsel::listener::reality
