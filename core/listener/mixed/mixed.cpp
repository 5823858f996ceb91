#include "listener/mixed/mixed.h"

#include "listener/http/server.h"

namespace tarsel::listener::mixed {

namespace conn = common::net::conn;

namespace {

conn::Task<void> HandleConn(conn::ConnPtr c, TunnelPtr tunnel, auth::AuthStorePtr store,
                            Additions additions) {
  auto buffered = common::net::NewBufferedConn(c);
  auto first = co_await buffered->Peek(1);
  if (first.err || first.bytes.empty()) {
    buffered->Close();
    co_return;
  }
  const uint8_t version = first.bytes[0];
  if (version == 4) {
    co_await socks::HandleSocks4(buffered, tunnel, store, additions);
  } else if (version == 5) {
    co_await socks::HandleSocks5(buffered, tunnel, store, additions);
  } else {
    co_await http::HandleConn(buffered, tunnel, store, additions);
  }
}

}  // namespace

Result<std::shared_ptr<Listener>> New(Executor ex, const std::string& address, TunnelPtr tunnel,
                                      Additions additions) {
  return NewWithConfig(ex, component::listen::NewListenConfig(), std::move(tunnel),
                       std::move(additions), sockets::DefaultAuthServer(address));
}

Result<std::shared_ptr<Listener>> NewWithConfig(Executor ex,
                                                const component::listen::ListenConfig& lc,
                                                TunnelPtr tunnel, Additions additions,
                                                const config::AuthServer& config) {
  const bool default_listener = sockets::UseDefaultAdditions(additions, "DEFAULT-MIXED");
  auto serve = [tunnel, additions](conn::ConnPtr c, auth::AuthStorePtr store) {
    return HandleConn(std::move(c), tunnel, std::move(store), additions);
  };
  return Listener::Start(ex, lc, tunnel, config, default_listener, "Mixed(http+socks) proxy",
                         std::move(serve));
}

}  // namespace tarsel::listener::mixed
