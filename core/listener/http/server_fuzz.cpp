// The request reader and everything that looks at a request before it leaves the proxy must
// survive any client bytes.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>

#include "common/net/pipe.h"
#include "listener/http/server.h"
#include "listener/sockets/refusing_tunnel_for_fuzz.h"

namespace {

using tarsel::common::net::conn::Task;

// Keeps a reader on the client end, so the proxy can write its answers without relying on the pipe
// to hold them.
Task<void> Drain(tarsel::common::net::conn::ConnPtr c) {
  uint8_t buf[4096];
  for (;;) {
    auto r = co_await c->Read(buf);
    if (r.err) co_return;
  }
}

Task<void> Feed(tarsel::common::net::conn::ConnPtr c, const uint8_t* data, size_t size) {
  auto r = co_await c->Write(std::span(data, size));
  (void)r;
  // Ends the input after the fuzzed bytes: a head cut off before its blank line then meets the end
  // of the stream, not an endless wait.
  c->CloseWrite();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace http = tarsel::listener::http;
  boost::asio::io_context ioc;
  auto [client, server] = tarsel::common::net::Pipe(ioc.get_executor());
  // With one user in the store, the input also runs through the credential check.
  auto store =
      tarsel::listener::auth::NewAuthStore(tarsel::listener::auth::NewAuthenticator({{"a", "b"}}));
  auto tunnel = std::make_shared<tarsel::listener::testing::RefusingTunnel>();
  boost::asio::co_spawn(ioc, http::HandleConn(server, tunnel, store, {}), boost::asio::detached);
  boost::asio::co_spawn(ioc, Drain(client), boost::asio::detached);
  boost::asio::co_spawn(ioc, Feed(client, data, size), boost::asio::detached);
  // Drives the three coroutines on this thread and returns once the context has no work left.
  ioc.run();
  return 0;
}
