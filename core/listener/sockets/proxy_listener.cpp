#include "listener/sockets/proxy_listener.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "adapter/inbound/policy.h"
#include "constant/metadata.h"
#include "listener/security/security.h"
#include "log/log.h"

namespace tarsel::listener::sockets {

namespace asio = boost::asio;

bool BeyondLoopback(const std::string& bound) {
  std::string host, port;
  if (constant::SplitHostPort(bound, host, port)) return true;
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(host, ec);
  if (ec) return true;
  return !constant::Unmap(ip).is_loopback();
}

config::AuthServer DefaultAuthServer(const std::string& address) {
  config::AuthServer config;
  config.Enable = true;
  config.Listen = address;
  config.AuthStore = auth::DefaultAuthStore();
  return config;
}

bool UseDefaultAdditions(std::vector<adapter::inbound::Addition>& additions,
                         const std::string& in_name) {
  if (!additions.empty()) return false;
  additions = {adapter::inbound::WithInName(in_name), adapter::inbound::WithSpecialRules("")};
  return true;
}

Result<std::shared_ptr<ProxyListener>> ProxyListener::Start(
    Executor ex, const component::listen::ListenConfig& lc,
    std::shared_ptr<constant::Tunnel> tunnel, const config::AuthServer& config,
    bool default_listener, const std::string& kind, ServeConn serve) {
  security::Settings settings = security::SettingsOfKeys(config);
  settings.RealityConfig = config.RealityConfig;
  auto layer = security::NewForProxy(settings, std::move(tunnel));
  if (!layer) return layer.error();
  auth::AuthStorePtr store = config.AuthStore ? config.AuthStore : auth::DefaultAuthStore();
  const bool check_clients = default_listener || store == auth::DefaultAuthStore();
  auto on_accept = [store, check_clients, serve, layer = *layer](ConnPtr c) {
    auth::AuthStorePtr conn_store = store;
    if (check_clients) {
      // Despite its name, true means the client may connect.
      if (!adapter::inbound::IsRemoteAddrDisAllowed(c->RemoteAddr())) {
        c->Close();
        return;
      }
      if (adapter::inbound::SkipAuthRemoteAddr(c->RemoteAddr())) conn_store = auth::NilAuthStore();
    }
    auto secured = [serve, conn_store](ConnPtr s) {
      asio::co_spawn(s->get_executor(), serve(s, conn_store), asio::detached);
    };
    // The LAN lists are checked before any handshake, so a refused client costs none.
    layer.Guard(std::move(secured))(c);
  };
  auto server = TcpServer::Listen(ex, lc, config.Listen, std::move(on_accept),
                                  TcpServer::Opening::kHandshake);
  if (!server) return server.error();
  if (BeyondLoopback((*server)->Address()) && !store->Authenticator()) {
    log::Warnln("%s listening at %s without authentication: any host that reaches it can use it",
                kind, (*server)->Address());
  }
  return std::shared_ptr<ProxyListener>(new ProxyListener(config.Listen, *server));
}

Result<std::shared_ptr<ProxyListener>> StartProxy(const ProxyKind& kind, Executor ex,
                                                  const component::listen::ListenConfig& lc,
                                                  std::shared_ptr<constant::Tunnel> tunnel,
                                                  std::vector<adapter::inbound::Addition> additions,
                                                  const config::AuthServer& config) {
  const bool default_listener = UseDefaultAdditions(additions, kind.default_name);
  auto serve = [serve = kind.serve, tunnel, additions](ConnPtr c, auth::AuthStorePtr store) {
    return serve(std::move(c), tunnel, std::move(store), additions);
  };
  return ProxyListener::Start(ex, lc, tunnel, config, default_listener, kind.name,
                              std::move(serve));
}

Result<std::shared_ptr<ProxyListener>> StartProxyOn(
    const ProxyKind& kind, Executor ex, const std::string& address,
    std::shared_ptr<constant::Tunnel> tunnel, std::vector<adapter::inbound::Addition> additions) {
  return StartProxy(kind, ex, component::listen::NewListenConfig(), std::move(tunnel),
                    std::move(additions), DefaultAuthServer(address));
}

}  // namespace tarsel::listener::sockets
