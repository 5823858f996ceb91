// The relay of unrecognised clients: every byte arrives, and a limited direction is held to its
// rate once its free bytes are spent (a lower bound, so a slow machine cannot fail it).
#include "listener/reality/limited_relay.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <numeric>

#include "common/net/conn/run_for_test.h"
#include "common/net/deadline/pipe.h"

namespace tarsel::listener::reality {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;

conn::Task<void> Send(conn::ConnPtr c, std::vector<uint8_t> data) {
  co_await c->Write(data);
  (void)c->CloseWrite();
}

conn::Task<std::vector<uint8_t>> ReceiveAll(conn::ConnPtr c) {
  std::vector<uint8_t> out, buffer(8192);
  for (;;) {
    conn::IoResult r = co_await c->Read(buffer);
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(r.n));
    if (r.err) co_return out;
  }
}

TEST(LimitedRelayTest, BytesArriveAndTheLimitHoldsAfterTheFreeBytes) {
  struct Case {
    const char* name;
    LimitFallback upload;
    double at_least_seconds;
  };
  // 256 KiB up: 64 KiB free, then a burst of one second's worth (128 KiB), the last 64 KiB at
  // 128 KiB/s.
  const std::vector<Case> cases = {
      {"no limit", {}, 0},
      {"limited after 64 KiB", {64 * 1024, 128 * 1024, 0}, 0.4},
  };
  std::vector<uint8_t> up(256 * 1024);
  std::iota(up.begin(), up.end(), uint8_t{1});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    auto [client, client_side] = common::net::deadline::Pipe(ioc.get_executor());
    auto [site_side, site] = common::net::deadline::Pipe(ioc.get_executor());
    // The download direction has its own limit, which must not slow the upload.
    const LimitFallback download{0, 1024, 0};
    asio::co_spawn(ioc, RelayWithLimits(client_side, site_side, c.upload, download),
                   asio::detached);
    std::vector<uint8_t> got;
    const auto start = std::chrono::steady_clock::now();
    conn::RunTask(ioc, [&]() -> conn::Task<void> {
      asio::co_spawn(ioc, Send(client, up), asio::detached);
      got = co_await ReceiveAll(site);
      (void)site->Close();
    }());
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(got.size(), up.size());
    EXPECT_TRUE(got == up);
    EXPECT_GE(took, c.at_least_seconds);
  }
}

}  // namespace
}  // namespace tarsel::listener::reality
