// The SOCKS4, SOCKS4a and SOCKS5 request reading of the listener must survive any client
// bytes, with and without users.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>

#include "common/net/pipe.h"
#include "listener/sockets/refusing_tunnel_for_fuzz.h"
#include "listener/socks/tcp.h"

namespace {

namespace socks = tarsel::listener::socks;
using tarsel::common::net::conn::ConnPtr;
using tarsel::common::net::conn::Task;

Task<void> Drain(ConnPtr c) {
  uint8_t buf[4096];
  for (;;) {
    auto r = co_await c->Read(buf);
    if (r.err) co_return;
  }
}

Task<void> Feed(ConnPtr c, const uint8_t* data, size_t size) {
  auto r = co_await c->Write(std::span(data, size));
  (void)r;
  c->CloseWrite();
}

// The listener's own dispatch: the first byte picks the version.
Task<void> Serve(ConnPtr c, bool with_users) {
  auto buffered = tarsel::common::net::NewBufferedConn(c);
  auto first = co_await buffered->Peek(1);
  if (first.err || first.bytes.empty()) co_return;
  auto store = tarsel::listener::auth::NewAuthStore(
      with_users ? tarsel::listener::auth::NewAuthenticator({{"a", "b"}}) : nullptr);
  auto tunnel = std::make_shared<tarsel::listener::testing::RefusingTunnel>();
  if (first.bytes[0] == 4) {
    co_await socks::HandleSocks4(buffered, tunnel, store, {});
  } else if (first.bytes[0] == 5) {
    co_await socks::HandleSocks5(buffered, tunnel, store, {});
  }
  buffered->Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool with_users = data[0] & 1;
  boost::asio::io_context ioc;
  auto [client, server] = tarsel::common::net::Pipe(ioc.get_executor());
  boost::asio::co_spawn(ioc, Serve(server, with_users), boost::asio::detached);
  boost::asio::co_spawn(ioc, Drain(client), boost::asio::detached);
  boost::asio::co_spawn(ioc, Feed(client, data + 1, size - 1), boost::asio::detached);
  ioc.run();
  return 0;
}
