/*
 * Checks over loopback TCP that a failed handshake is skipped and its connection closed, and that
 * Accept fails once the listener is closed. Each test passes its own handshake function to the
 * listener and drives clients and listener from one coroutine.
 */
#include "common/net/handshake_listener.h"

#include <gtest/gtest.h>

#include "common/net/conn/run_for_test.h"

namespace tarsel::common::net {
namespace {
namespace asio = boost::asio;
using common::cancel::Context;
using conn::Task;

// Port 0 lets the system pick a free port, so tests read the real one back from LocalAddr.
conn::ListenerPtr Loopback(asio::io_context& ioc) {
  return std::make_shared<conn::TcpListener>(
      asio::ip::tcp::acceptor(ioc, {asio::ip::address_v4::loopback(), 0}));
}

// The first client's handshake fails (it sends "x"), the second one's succeeds ("ok").
TEST(HandleContextListener, FailedHandshakeIsSkipped) {
  asio::io_context ioc;
  conn::RunTask(ioc, [&]() -> Task<void> {
    auto inner = Loopback(ioc);
    auto listener = NewHandleContextListener(
        Context::Background(), inner,
        [](common::cancel::ContextPtr, conn::ConnPtr c) -> Task<Result<conn::ConnPtr>> {
          uint8_t b[2];
          conn::IoResult r = co_await c->Read(b);
          // The first client's single byte gives r.n == 1 and fails here; "ok" fills both bytes
          // and passes.
          if (r.n == 2 && b[0] == 'o') co_return c;
          co_return Error::New("bad hello");
        },
        nullptr);
    asio::ip::tcp::endpoint ep(inner->LocalAddr().IP(), inner->LocalAddr().Port());
    auto bad = co_await conn::DialTcp(ep);
    co_await (*bad)->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("x"), 1));
    auto good = co_await conn::DialTcp(ep);
    co_await (*good)->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("ok"), 2));
    // The bad client connected first, yet this returns the good one, as the address comparison
    // below shows.
    Result<conn::ConnPtr> accepted = co_await listener->Accept();
    EXPECT_TRUE(accepted.ok());
    if (accepted.ok()) {
      EXPECT_EQ((*accepted)->RemoteAddr(), (*good)->LocalAddr());
    }
    uint8_t b[1];
    EXPECT_EQ((co_await (*bad)->Read(b)).err, conn::kEOF);  // the failed one was closed
    EXPECT_FALSE(listener->Close());
    Result<conn::ConnPtr> after = co_await listener->Accept();
    EXPECT_FALSE(after.ok());
  }());
}

TEST(HandleContextListener, CloseBeforeAccept) {
  asio::io_context ioc;
  conn::RunTask(ioc, [&]() -> Task<void> {
    auto listener = NewHandleContextListener(
        Context::Background(), Loopback(ioc),
        [](common::cancel::ContextPtr, conn::ConnPtr c) -> Task<Result<conn::ConnPtr>> {
          co_return c;
        },
        nullptr);
    // Closing before any Accept takes the path where no accept loop was started, so the error
    // comes from Close itself.
    EXPECT_FALSE(listener->Close());
    Result<conn::ConnPtr> r = co_await listener->Accept();
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "use of closed network connection");
  }());
}

}  // namespace
}  // namespace tarsel::common::net
