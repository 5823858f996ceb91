// The TLS client's handshake against servers that do not speak TLS: a context that ends
// while the server is silent ends the handshake with the context's error, and a server that
// hangs up or answers garbage fails it with an error of its own.
#include "component/tls/client.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>

#include "common/net/conn/run_for_test.h"
#include "common/net/deadline/pipe.h"
#include "component/ca/tls_config.h"

namespace tarsel::component::tls {
namespace {

namespace nc = common::net::conn;
using context::cancel::Context;
using context::cancel::ContextPtr;

ca::TLSConfigPtr Config() {
  auto base = std::make_shared<ca::TLSConfig>();
  base->ServerName = "example.test";
  ca::Option opt;
  opt.TLSConfig = base;
  return ca::GetTLSConfig(opt).value();
}

enum class Ending { kNever, kDeadline, kCanceled };

// Runs the handshake against a server end that gets `answer` (nothing when empty) and then
// hangs up unless `hangUp` is false.
Error Handshake(Ending ending, std::string answer, bool hangUp) {
  boost::asio::io_context ioc;
  return nc::RunTask(ioc, [&]() -> nc::Task<Error> {
    auto ex = co_await boost::asio::this_coro::executor;
    ContextPtr ctx = Context::Background();
    context::cancel::CancelFunc cancel = [] {};
    if (ending == Ending::kDeadline) {
      auto d = Context::WithDeadline(ctx, ex, nc::Clock::now() + std::chrono::milliseconds(50));
      ctx = d.first;
      cancel = d.second;
    } else if (ending == Ending::kCanceled) {
      auto d = Context::WithCancel(ctx);
      ctx = d.first;
      cancel = d.second;
      cancel();
    }
    auto ends = common::net::deadline::Pipe(ex);
    nc::ConnPtr server = ends.second;
    boost::asio::co_spawn(
        ex,
        [server, answer, hangUp]() -> nc::Task<void> {
          std::vector<uint8_t> hello(4096);
          nc::IoResult r = co_await server->Read(hello);
          if (r.err) co_return;
          if (!answer.empty()) {
            nc::IoResult w = co_await server->Write(std::span<const uint8_t>(
                reinterpret_cast<const uint8_t*>(answer.data()), answer.size()));
            (void)w;
          }
          if (hangUp) {
            server->Close();
            co_return;
          }
          // Silent until the client gives up.
          for (;;) {
            nc::IoResult more = co_await server->Read(hello);
            if (more.err) co_return;
          }
        },
        boost::asio::detached);
    auto tls = Client(ends.first, Config());
    if (!tls) co_return tls.error();
    Error err = co_await (*tls)->HandshakeContext(ctx);
    cancel();
    co_return err;
  }());
}

TEST(TlsClientTest, HandshakeEndsWithTheContextOrTheServersFailure) {
  struct Case {
    std::string name;
    Ending ending;
    std::string answer;
    bool hangUp;
    std::string want;  // prefix of the error text
  };
  const Case cases[] = {
      {"deadline while the server is silent", Ending::kDeadline, "", false,
       "context deadline exceeded"},
      {"canceled before the start", Ending::kCanceled, "", false, "context canceled"},
      {"server hangs up", Ending::kNever, "", true, "EOF"},
      {"server answers in plain text", Ending::kNever, "HTTP/1.1 400 Bad Request\r\n\r\n", true,
       "tls: "},
  };
  for (const auto& c : cases) {
    Error err = Handshake(c.ending, c.answer, c.hangUp);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.text().rfind(c.want, 0), 0u) << c.name << ": " << err.text();
  }
}

}  // namespace
}  // namespace tarsel::component::tls
