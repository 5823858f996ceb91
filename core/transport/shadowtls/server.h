#pragma once
// The ShadowTLS server: it relays a client's TLS handshake to a real TLS server (the handshake
// server), recognises its own clients by their tags and hands back their proxy stream; everyone
// else is relayed to the handshake server to the end (the fallback), so a prober meets the real
// site. One configuration speaks one version.
#include <boost/asio/ip/address.hpp>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "context/cancel/context.h"
#include "transport/shadowtls/client_hello.h"

namespace tarsel::transport::shadowtls {

namespace conn = common::net::conn;

using DialFunc = std::function<conn::Task<Result<conn::ConnPtr>>(
    context::cancel::ContextPtr, const std::string& network, const std::string& address)>;

struct HandshakeConfig {
  std::string Server;  // "host:port"
  DialFunc DialContext;

  bool Valid() const { return !Server.empty() && DialContext != nullptr; }
  conn::Task<Result<conn::ConnPtr>> Dial(context::cancel::ContextPtr ctx) const;
};

enum class WildcardSNI { kOff = 0, kAuthed = 1, kAll = 2 };

// "authed" and "all"; anything else is off.
WildcardSNI ParseWildcardSNI(const std::string& text);

// Resolves a host name to the one address a wildcard handshake would dial.
using ResolveFunc =
    std::function<conn::Task<Result<boost::asio::ip::address>>(const std::string& host)>;

// Addresses a visitor may make the server dial: not loopback, private, link-local, shared,
// multicast or reserved.
bool IsPublicAddress(const boost::asio::ip::address& ip);

struct ServerConfig {
  int version = 0;
  std::string password;
  std::vector<User> users;
  HandshakeConfig handshake;
  std::optional<std::map<std::string, HandshakeConfig>> handshake_for_server_name;
  bool strict_mode = false;
  WildcardSNI wildcard_sni = WildcardSNI::kOff;
  // How wildcard names of unauthenticated clients are checked; the engine's resolver when
  // none is given.
  ResolveFunc resolve;
  // How long the client's first record may take.
  std::chrono::milliseconds first_record_timeout{std::chrono::seconds(30)};
};

Result<ServerConfig> NewServerConfig(
    int version, std::string password, std::vector<User> users, HandshakeConfig handshake,
    std::optional<std::map<std::string, HandshakeConfig>> handshake_for_server_name,
    bool strict_mode, int wildcard_sni);

// The proxy stream of a recognised client (with its user name for version 3, see
// UserFromConn), or an error once the connection has been dealt with otherwise: after a
// fallback relay that ended cleanly, "shadow-tls: connection relayed to fallback". The caller
// keeps the client connection and closes it after an error.
conn::Task<Result<conn::ConnPtr>> Server(context::cancel::ContextPtr ctx, conn::ConnPtr c,
                                         const ServerConfig* config);

// The user a version 3 server recognised on `c` or a connection it wraps.
std::optional<std::string> UserFromConn(conn::Conn& c);

// "shadow-tls: connection relayed to fallback"
extern const Error kRelayedToFallback;

}  // namespace tarsel::transport::shadowtls
