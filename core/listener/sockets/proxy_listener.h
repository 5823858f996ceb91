#pragma once
// The start and the accept step shared by the HTTP, SOCKS and mixed listeners: listening
// through the listen configuration, the LAN allow/deny lists and "skip-auth-prefixes" for
// default listeners and for the engine-wide user store, and one task per connection. Each
// client must finish its handshake in time: the handlers call EndHandshake once it has.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapter/inbound/addition.h"
#include "component/listen/inbound_connections.h"
#include "component/listen/tcp_server.h"
#include "constant/tunnel.h"
#include "listener/auth/authenticator.h"
#include "listener/config/auth_server.h"
#include "listener/sockets/started_server.h"

namespace tarsel::listener::sockets {

using common::net::conn::ConnPtr;
using common::net::conn::Executor;
using component::listen::TcpServer;

// The settings of a listener started for one of the engine's port settings: enabled on
// `address`, with the engine-wide users.
config::AuthServer DefaultAuthServer(const std::string& address);

// A listener started without additions is a default one: it gets the inbound name `in_name`
// and no special rules. Returns whether it was.
bool UseDefaultAdditions(std::vector<adapter::inbound::Addition>& additions,
                         const std::string& in_name);

// Serves one accepted connection with the authenticator store that applies to it.
using ServeConn = std::function<common::net::conn::Task<void>(ConnPtr, auth::AuthStorePtr)>;

class ProxyListener : public StartedServer<TcpServer> {
 public:
  // `kind` names the listener in the open-proxy warning ("HTTP proxy", "SOCKS proxy" ...).
  // A default listener (started without additions) applies the LAN lists and
  // "skip-auth-prefixes" to every client; other listeners only when their store is the
  // engine-wide one. With TLS or REALITY configured every client passes that handshake first
  // (REALITY relays the clients it does not know through `tunnel` to its site); their
  // settings' errors are returned before anything listens.
  static Result<std::shared_ptr<ProxyListener>> Start(Executor ex,
                                                      const component::listen::ListenConfig& lc,
                                                      std::shared_ptr<constant::Tunnel> tunnel,
                                                      const config::AuthServer& config,
                                                      bool default_listener,
                                                      const std::string& kind, ServeConn serve);

 private:
  ProxyListener(std::string addr, std::shared_ptr<TcpServer> server)
      : StartedServer(std::move(addr), std::move(server)) {}
};

// What tells the HTTP, SOCKS and mixed listeners apart: the inbound name of a default listener
// ("DEFAULT-HTTP"), the name in the open-proxy warning ("HTTP proxy") and the server of one
// accepted client.
struct ProxyKind {
  std::string default_name;
  std::string name;
  std::function<common::net::conn::Task<void>(ConnPtr, std::shared_ptr<constant::Tunnel>,
                                              auth::AuthStorePtr,
                                              std::vector<adapter::inbound::Addition>)>
      serve;
};

// A listener of `kind` with `config`; without additions a default one (named by the kind).
Result<std::shared_ptr<ProxyListener>> StartProxy(const ProxyKind& kind, Executor ex,
                                                  const component::listen::ListenConfig& lc,
                                                  std::shared_ptr<constant::Tunnel> tunnel,
                                                  std::vector<adapter::inbound::Addition> additions,
                                                  const config::AuthServer& config);

// A listener of `kind` on `address` checking the engine-wide users.
Result<std::shared_ptr<ProxyListener>> StartProxyOn(
    const ProxyKind& kind, Executor ex, const std::string& address,
    std::shared_ptr<constant::Tunnel> tunnel,
    std::vector<adapter::inbound::Addition> additions = {});

// Whether a listener bound to `bound` ("host:port") is reachable beyond this machine.
bool BeyondLoopback(const std::string& bound);

}  // namespace tarsel::listener::sockets
