#pragma once
// The JLS client: an ordinary-looking TLS 1.3 handshake whose client random proves the user to
// a JLS server, which proves itself back in its server random. A server that cannot is taken
// for the real site it pretends to be: the handshake with it is fully verified, and a client
// with a browser fingerprint asks it for one page, as that browser would, before giving up.
#include <optional>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "context/cancel/context.h"

namespace tarsel::transport::jls {

namespace conn = common::net::conn;

struct ClientConfig {
  std::string Username;
  std::string Password;
  std::string ServerName;
  // None: "h2", "http/1.1"; present and empty: no ALPN at all.
  std::optional<std::vector<std::string>> ALPN;
  // A browser fingerprint name (empty: the engine's own ClientHello).
  std::string ClientFingerprint;
};

// "jls: server name is required", "jls: username is required", "jls: password is required".
Result<ClientConfig> NewClientConfig(const std::string& server_name, const std::string& user,
                                     const std::string& password,
                                     std::optional<std::vector<std::string>> alpn);

// The handshake on `c`: the TLS stream when the server proved the user, otherwise
// ErrAuthenticationFailed (server.h) or the handshake's own error. `c` stays the caller's.
conn::Task<Result<conn::ConnPtr>> NewClient(context::cancel::ContextPtr ctx, conn::ConnPtr c,
                                            const ClientConfig* config);

}  // namespace tarsel::transport::jls
