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

const sockets::ProxyKind kProxyKind = {"DEFAULT-MIXED", "Mixed(http+socks) proxy", HandleConn};

}  // namespace tarsel::listener::mixed
