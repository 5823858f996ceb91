#include "transport/sudoku/multiplex.h"

#include <gtest/gtest.h>

#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/utils/fake_clock_for_test.h"
#include "transport/sudoku/address.h"
#include "transport/sudoku/kip.h"

namespace tarsel::transport::sudoku {
namespace {

namespace asio = boost::asio;
using conn::IoResult;
using conn::Task;

// The far end of every session the dialer makes: checks the start message, then answers each
// stream with its target and ends it.
struct Far {
  int dials = 0;
  std::vector<std::shared_ptr<MultiplexServer>> servers;
  std::vector<std::string> accept_errors;
};

Task<void> ServeTargets(conn::ConnPtr c, std::shared_ptr<Far> far) {
  auto start = co_await ReadKIPMessage(*c);
  EXPECT_TRUE(start.ok() && start->type == kKIPStartMux);
  auto server = MultiplexServer::Accept(c);
  EXPECT_TRUE(server.ok());
  if (!server) co_return;
  far->servers.push_back(*server);
  for (;;) {
    auto next = co_await (*server)->AcceptTCP();
    if (!next) {
      far->accept_errors.push_back(next.error().text());
      co_return;
    }
    conn::ConnPtr stream = next->first;
    const std::string target = next->second;
    (void)co_await stream->Write({reinterpret_cast<const uint8_t*>(target.data()), target.size()});
    stream->CloseWrite();
  }
}

Task<Result<conn::ConnPtr>> DialFar(std::shared_ptr<Far> far) {
  ++far->dials;
  auto pair = co_await conn::TcpPair();
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, ServeTargets(pair.second, far), asio::detached);
  co_return conn::ConnPtr(pair.first);
}

std::shared_ptr<MultiplexDialer> NewDialer(std::shared_ptr<Far> far) {
  auto d = MultiplexDialer::New([far](context::cancel::ContextPtr) { return DialFar(far); });
  EXPECT_TRUE(d.ok());
  return d.ok() ? *d : nullptr;
}

// What the far end answered on a stream to `target`: the target it learned, or the error.
Task<std::string> Ask(std::shared_ptr<MultiplexDialer> dialer, std::string target) {
  auto stream = co_await dialer->Dial(context::cancel::Context::Background(), target);
  if (!stream) co_return "error: " + stream.error().text();
  std::string got;
  std::vector<uint8_t> buf(256);
  for (;;) {
    IoResult r = co_await (*stream)->Read(buf);
    got.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.n));
    if (r.err) break;
  }
  (*stream)->Close();
  co_return got;
}

Task<void> Sleep(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

TEST(MultiplexDialerTest, ConcurrentDialsShareOneSession) {
  asio::io_context ioc;
  auto far = std::make_shared<Far>();
  auto dialer = NewDialer(far);
  std::vector<std::string> answers;
  auto ask = [](std::shared_ptr<MultiplexDialer> d, std::string target,
                std::vector<std::string>* out) -> Task<void> {
    std::string got = co_await Ask(d, target);
    out->push_back(got);
  };
  conn::RunTask(ioc, [&]() -> Task<void> {
    asio::co_spawn(ioc, ask(dialer, "example.com:443", &answers), asio::detached);
    asio::co_spawn(ioc, ask(dialer, "10.0.0.1:53", &answers), asio::detached);
    for (int i = 0; i < 200 && answers.size() < 2; ++i)
      co_await Sleep(std::chrono::milliseconds(10));
    dialer->Close();
  }());
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{"10.0.0.1:53", "example.com:443"}));
  EXPECT_EQ(far->dials, 1);
}

// Each step runs after the previous ones, on the same dialer.
TEST(MultiplexDialerTest, BadTargetsEndedSessionsAndClose) {
  asio::io_context ioc;
  auto far = std::make_shared<Far>();
  auto dialer = NewDialer(far);
  struct Step {
    const char* name;
    std::function<void()> before;
    std::string target;
    std::string want;
    int dials_after;
  };
  const std::vector<Step> steps = {
      {"first stream", {}, "a.test:80", "a.test:80", 1},
      {"blank target, the session stays", {}, "  ", "error: target address cannot be empty", 1},
      {"same session", {}, "[::1]:8080", "[::1]:8080", 1},
      {"the server ended the session: a new one at once", [&] { far->servers.back()->Close(); },
       "b.test:80", "b.test:80", 2},
      {"closed dialer", [&] { dialer->Close(); }, "c.test:80",
       "error: use of closed network connection", 2},
  };
  conn::RunTask(ioc, [&]() -> Task<void> {
    for (const Step& step : steps) {
      if (step.before) {
        step.before();
        co_await Sleep(std::chrono::milliseconds(50));
      }
      std::string got = co_await Ask(dialer, step.target);
      EXPECT_EQ(got, step.want) << step.name;
      EXPECT_EQ(far->dials, step.dials_after) << step.name;
    }
  }());
}

// The maintenance task on a fake clock: base dials by number (from 1) that fail, the waits
// moving the clock instead of sleeping.
struct Scripted {
  using Clock = common::utils::testing::FakeClock<std::chrono::steady_clock>;
  std::shared_ptr<Far> far = std::make_shared<Far>();
  std::set<int> failing;
  std::vector<int64_t> dial_ms;
};

Task<Result<conn::ConnPtr>> DialScripted(Scripted* s) {
  s->dial_ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                           Scripted::Clock::now().time_since_epoch())
                           .count());
  if (s->failing.count(static_cast<int>(s->dial_ms.size())) > 0) {
    co_return Error::New("connection refused");
  }
  auto far = DialFar(s->far);
  co_return co_await std::move(far);
}

Task<bool> WaitOnFakeClock(context::cancel::ContextPtr ctx, std::chrono::milliseconds d) {
  Scripted::Clock::current += d;
  // Let the test's own steps run between the waits.
  auto ex = co_await asio::this_coro::executor;
  co_await asio::post(ex, asio::use_awaitable);
  co_return !ctx->Err();
}

TEST(MultiplexDialerTest, MaintenanceBacksOffAndResetsOnAFakeClock) {
  asio::io_context ioc;
  Scripted script;
  Scripted::Clock::Set({});
  // Dial 1 is the caller's; 2-8 and 10-11 fail.
  script.failing = {2, 3, 4, 5, 6, 7, 8, 10, 11};
  auto made = MultiplexDialer::New(
      [&script](context::cancel::ContextPtr) { return DialScripted(&script); }, WaitOnFakeClock);
  ASSERT_TRUE(made.ok());
  auto dialer = *made;
  auto wait_for = [&](size_t sessions) -> Task<void> {
    for (int i = 0; i < 500 && script.far->servers.size() < sessions; ++i)
      co_await Sleep(std::chrono::milliseconds(10));
  };
  conn::RunTask(ioc, [&]() -> Task<void> {
    std::string got = co_await Ask(dialer, "a.test:80");
    EXPECT_EQ(got, "a.test:80");
    // No stream uses the session: the far end ending it still has it replaced.
    script.far->servers.back()->Close();
    co_await wait_for(2);
    script.far->servers.back()->Close();
    co_await wait_for(3);
    dialer->Close();
  }());
  // Replacing the session after its end: 250 ms, then 250 ms doubling up to 5 s per failure.
  // After the success the next end starts at 250 ms again.
  const std::vector<int64_t> want = {0,    250,   500,   1000,  2000,  4000,
                                     8000, 13000, 18000, 18250, 18500, 19000};
  EXPECT_EQ(script.dial_ms, want);
  EXPECT_EQ(script.far->servers.size(), 3u);
}

// An open that names no address: that stream is closed and the accept loop learns why.
TEST(MultiplexServerTest, OpenWithoutAnAddressEndsTheAcceptLoop) {
  asio::io_context ioc;
  auto far = std::make_shared<Far>();
  conn::RunTask(ioc, [&]() -> Task<void> {
    auto pair = co_await conn::TcpPair();
    asio::co_spawn(ioc, ServeTargets(pair.second, far), asio::detached);
    Error w = co_await WriteKIPMessage(*pair.first, kKIPStartMux, {});
    EXPECT_FALSE(w);
    auto session =
        mux::Session::Start(mux::Session::Role::kClient, pair.first, MultiplexSessionConfig());
    const std::vector<uint8_t> not_an_address = {0x09, 1, 2};
    auto stream = co_await session->Open(not_an_address);
    EXPECT_TRUE(stream.ok());
    if (!stream) co_return;
    std::vector<uint8_t> buf(16);
    IoResult r = co_await (*stream)->Read(buf);
    EXPECT_EQ(r.err, conn::kEOF);
    EXPECT_EQ(far->accept_errors.size(), 1u);
    session->Close();
  }());
}

}  // namespace
}  // namespace tarsel::transport::sudoku
