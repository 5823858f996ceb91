#include "listener/sockets/proxy_listener.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "adapter/inbound/policy.h"
#include "constant/metadata.h"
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
    Executor ex, const adapter::inbound::ListenConfig& lc, const config::AuthServer& config,
    bool default_listener, const std::string& kind, ServeConn serve) {
  if (!config.RealityPrivateKey.empty() ||
      (!config.Certificate.empty() && !config.PrivateKey.empty())) {
    // Refused rather than served in the clear.
    return Error::New("TLS and REALITY are not available for the " + kind + " listener");
  }
  auth::AuthStorePtr store = config.AuthStore ? config.AuthStore : auth::DefaultAuthStore();
  const bool check_clients = default_listener || store == auth::DefaultAuthStore();
  auto on_accept = [store, check_clients, serve](ConnPtr c) {
    auth::AuthStorePtr conn_store = store;
    if (check_clients) {
      // Despite its name, true means the client may connect.
      if (!adapter::inbound::IsRemoteAddrDisAllowed(c->RemoteAddr())) {
        c->Close();
        return;
      }
      if (adapter::inbound::SkipAuthRemoteAddr(c->RemoteAddr())) conn_store = auth::NilAuthStore();
    }
    asio::co_spawn(c->get_executor(), serve(c, conn_store), asio::detached);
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

}  // namespace tarsel::listener::sockets
