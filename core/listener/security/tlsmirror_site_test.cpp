#include "listener/security/tlsmirror_site.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/net/deadline/pipe.h"
#include "listener/sockets/fake_tunnel_for_test.h"

namespace tarsel::listener::security {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;

conn::Task<void> PauseForSiteTest(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Visitors beyond the limit are refused at once; a visitor that leaves gives its slot back.
TEST(TLSMirrorSiteTest, RelaysPerListenerAreLimited) {
  asio::io_context ioc;
  // The site accepts and stays silent, so every visitor stays in its relay.
  asio::ip::tcp::acceptor site(ioc, {asio::ip::address_v4::loopback(), 0});
  std::vector<std::shared_ptr<asio::ip::tcp::socket>> held;
  std::function<void()> accept_more = [&] {
    auto socket = std::make_shared<asio::ip::tcp::socket>(ioc);
    site.async_accept(*socket, [&, socket](boost::system::error_code ec) {
      if (ec) return;
      held.push_back(socket);
      accept_more();
    });
  };
  accept_more();
  config::TLSMirror c;
  c.PrimaryKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  c.Dest = "127.0.0.1:" + std::to_string(site.local_endpoint().port());
  auto made = TLSMirrorSite::New(c, std::make_shared<testing::FakeTunnel>(), 2);
  ASSERT_TRUE(made) << made.error().text();
  std::shared_ptr<TLSMirrorSite> mirror = *made;

  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    auto ex = co_await asio::this_coro::executor;
    std::vector<conn::ConnPtr> visitors;
    int ended = 0;
    auto visit = [&]() {
      auto ends = common::net::deadline::Pipe(ex);
      visitors.push_back(ends.first);
      conn::ConnPtr accepted = ends.second;
      asio::co_spawn(
          ex,
          [&, accepted]() -> conn::Task<void> {
            auto served = co_await mirror->Serve(accepted);
            EXPECT_FALSE(served);
            ++ended;
          },
          asio::detached);
    };
    visit();
    visit();
    co_await PauseForSiteTest(std::chrono::milliseconds(100));
    EXPECT_EQ(mirror->RelaysRunning(), 2);
    EXPECT_EQ(ended, 0);

    auto [third, third_accepted] = common::net::deadline::Pipe(ex);
    auto refused = co_await mirror->Serve(third_accepted);
    EXPECT_FALSE(refused);
    if (!refused) {
      EXPECT_EQ(refused.error().text(), "tlsmirror: too many connections being relayed");
    }

    (void)visitors[0]->Close();
    co_await PauseForSiteTest(std::chrono::milliseconds(100));
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(mirror->RelaysRunning(), 1);
    visit();
    co_await PauseForSiteTest(std::chrono::milliseconds(100));
    EXPECT_EQ(mirror->RelaysRunning(), 2);
    EXPECT_EQ(ended, 1);

    for (auto& v : visitors)
      (void)v->Close();
    co_await PauseForSiteTest(std::chrono::milliseconds(100));
    EXPECT_EQ(ended, 3);
    EXPECT_EQ(mirror->RelaysRunning(), 0);
    site.close();
    for (auto& s : held)
      s->close();
  }());
}

}  // namespace
}  // namespace tarsel::listener::security
