#pragma once
// The JLS server: a TLS 1.3 server on the engine's own server that answers only ClientHellos
// whose random opens for one of its users (and whose server name is its own). Everything else
// is decided before a byte is written, and is relayed, as it came, to the real site.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "component/tls/server/conn.h"
#include "context/cancel/context.h"

namespace tarsel::transport::jls {

namespace conn = common::net::conn;

// Both ends' error when the peer did not prove a user.
extern const Error ErrAuthenticationFailed;  // "tls: jls authentication failed"
// The server's error after a visitor's relay to the real site ended cleanly.
extern const Error ErrRelayedToFallback;  // "jls: connection relayed to fallback"

struct User {
  std::string Username;
  std::string Password;
};

using DialFunc = std::function<conn::Task<Result<conn::ConnPtr>>(
    context::cancel::ContextPtr, const std::string& network, const std::string& address)>;

struct ServerConfig {
  // Users tried in order.
  std::vector<User> Users;
  // The server name a client must ask for.
  std::string ServerName;
  std::vector<std::string> NextProtos;
  // The self-signed P-256 certificate made for this configuration; clients never check it.
  component::tls::server::Credential Credential;
  std::string Dest;    // the real site, "host:port"
  uint64_t RateLimit;  // bits per second of the relay to Dest; 0: unlimited
  DialFunc DialContext;
};

// A fresh self-signed P-256 certificate and its key: what a JLS server presents (clients never
// check it), made anew at every start.
Result<component::tls::server::Credential> NewRandomCredential();

// Checks in this order: "jls: dest is required", "jls: invalid dest address: %w", "jls: at
// least one user is required", per user "jls: username is required" and "jls: password is
// required", "jls: dial context is required". No `alpn`: "h2", "http/1.1". An empty
// `server_name` becomes the host of `dest`.
Result<ServerConfig> NewServerConfig(const std::string& server_name, const std::string& dest,
                                     std::vector<User> users, uint64_t rate_limit, DialFunc dial,
                                     std::optional<std::vector<std::string>> alpn);

// The server's handshake on `c`. A client that proved a user gets its TLS stream; a visitor is
// relayed to Dest (this returns when the relay ends); a failure after the server answered is
// returned as it is.
conn::Task<Result<conn::ConnPtr>> Server(context::cancel::ContextPtr ctx, conn::ConnPtr c,
                                         const ServerConfig* config);

// The user the JLS server authenticated on `c` or on a layer below it (none: not a JLS stream).
std::optional<std::string> UserFromConn(conn::Conn& c);

}  // namespace tarsel::transport::jls
