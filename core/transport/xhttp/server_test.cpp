// The server's session life, driven with hand-built requests: a session whose download never
// comes goes after the configured wait, and its waiting stream-up upload ends with it.
#include "transport/xhttp/server.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/errors.h"

namespace tarsel::transport::xhttp {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;
namespace http2 = component::http2;
using conn::IoResult;
using conn::Task;

// A body that sends nothing until the request is abandoned.
class SilentBody final : public http2::BodyReader {
 public:
  // The timer is set to the end of time, so only cancellation can end the wait. redirect_error
  // turns that into an error code instead of an exception, and the read then reports the end of
  // the body.
  Task<IoResult> Read(std::span<uint8_t>) override {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex, asio::steady_timer::time_point::max());
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return IoResult{0, conn::kEOF};
  }
};

// Keeps what the handler answers. A status of 0 means no answer yet, the first status stays when
// more follow, and a write without a head counts as 200.
class RecordingWriter final : public http2::ResponseWriter {
 public:
  http2::Fields& Header() override { return fields; }
  Task<Error> WriteHeader(int s) override {
    if (status == 0) status = s;
    co_return Error{};
  }
  Task<IoResult> Write(std::span<const uint8_t> p) override {
    if (status == 0) status = 200;
    body.append(p.begin(), p.end());
    co_return IoResult{p.size(), {}};
  }
  http2::Fields fields;
  int status = 0;
  std::string body;
};

// A request whose Referer carries valid padding and whose body never ends. With a path that has a
// session id but no sequence number it is a stream-up upload that stays open.
http2::ServerRequest Post(const std::string& path) {
  http2::ServerRequest req;
  req.method = "POST";
  req.path = path;
  req.fields = {{"referer", "https://x/?x_padding=" + std::string(200, 'X')}};
  req.body = std::make_shared<SilentBody>();
  return req;
}

TEST(XhttpServerSessions, UndownloadedSessionGoesAfterTheWait) {
  asio::io_context ioc;
  // Without the guard, run_for would stop the context once it ran out of work, and the next
  // run_for would return at once without a restart.
  auto guard = asio::make_work_guard(ioc);
  Config cfg;
  cfg.Path = "/xh";
  cfg.ScStreamUpServerSecs = "0";
  ServerLimits limits;
  // The checks fall on both sides of this wait: 50 ms after the start the upload is still open,
  // and after 150 ms more, 200 ms in all, it must have ended.
  limits.session_wait = std::chrono::milliseconds(100);
  auto handler = NewServerHandler(
      cfg, [](conn::ConnPtr) -> Task<void> { co_return; }, {}, limits);
  ASSERT_TRUE(handler);
  auto req = Post("/xh/s1");
  RecordingWriter w;
  bool ended = false;
  asio::co_spawn(
      ioc,
      [&]() -> Task<void> {
        co_await (*handler)(req, w);
        ended = true;
      },
      asio::detached);
  ioc.run_for(std::chrono::milliseconds(50));
  // The head goes out at once, although no byte of the body has come and no download exists.
  EXPECT_EQ(w.status, 200);
  EXPECT_FALSE(ended);
  ioc.run_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(ended);

  // The id is free again: a new upload makes a new session.
  auto again = Post("/xh/s1");
  // A fresh writer is needed, because the first one would keep its old status of 200 whatever the
  // second answer was.
  RecordingWriter w2;
  asio::co_spawn(
      ioc, [&]() -> Task<void> { co_await (*handler)(again, w2); }, asio::detached);
  ioc.run_for(std::chrono::milliseconds(20));
  EXPECT_EQ(w2.status, 200);
  // Lets the second session run out too, so the coroutine that refers to again and w2 can end
  // before they go out of scope.
  ioc.run_for(std::chrono::milliseconds(150));
}

// A stream-up upload gets "X" runs on its response only when it came with a Referer (or obfs
// padding) and the keep-alive interval is above zero; the first run follows the head at once.
TEST(XhttpServerSessions, StreamUpKeepAlivePadding) {
  struct Case {
    std::string secs;
    bool referer;
    bool padded;
  };
  // The first row is the only one that meets both conditions; each of the others breaks one.
  const Case cases[] = {{"20-80", true, true}, {"0", true, false}, {"20-80", false, false}};
  for (const auto& c : cases) {
    asio::io_context ioc;
    auto guard = asio::make_work_guard(ioc);
    Config cfg;
    cfg.Path = "/xh";
    cfg.ScStreamUpServerSecs = c.secs;
    ServerLimits limits;
    limits.session_wait = std::chrono::milliseconds(50);
    auto handler = NewServerHandler(
        cfg, [](conn::ConnPtr) -> Task<void> { co_return; }, {}, limits);
    ASSERT_TRUE(handler);
    // The padding is also in the query, so the request stays valid when the next line takes its
    // Referer away. The third row thus tests the missing Referer and not a padding error.
    auto req = Post("/xh/s1?x_padding=" + std::string(200, 'X'));
    if (!c.referer) req.fields.clear();
    RecordingWriter w;
    asio::co_spawn(
        ioc, [&]() -> Task<void> { co_await (*handler)(req, w); }, asio::detached);
    // Stays below the 50 ms session wait, so the body is checked while the upload is still open.
    // The later 100 ms let the session expire before the locals it uses are gone.
    ioc.run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(w.status, 200) << c.secs;
    EXPECT_EQ(!w.body.empty(), c.padded) << c.secs << " " << c.referer;
    if (c.padded) {
      EXPECT_GE(w.body.size(), 100u);
      EXPECT_EQ(w.body.find_first_not_of('X'), std::string::npos);
    }
    ioc.run_for(std::chrono::milliseconds(100));
  }
}

TEST(XhttpServerSessions, ModesAndNormalisationErrors) {
  Config bad;
  // The settings are checked when the handler is made, so the error comes back without any request
  // and the empty connection handler is never called.
  bad.ScMaxBufferedPosts = "0";
  EXPECT_EQ(NewServerHandler(bad, {}).error().text(),
            "invalid sc-max-buffered-posts: must be greater than zero");
  struct Case {
    std::string mode, method, path;
    int status;
  };
  // Method and path decide the kind of request, and the mode decides which kinds are served. The
  // last row sends the packet refused in the two rows above it in the mode that takes it, which
  // shows that the mode caused their 404.
  const Case cases[] = {
      {"packet-up", "POST", "/xh/", 404},      // stream-one
      {"stream-one", "GET", "/xh/s", 404},     // download
      {"stream-one", "POST", "/xh/s/0", 404},  // packet
      {"stream-up", "POST", "/xh/s/0", 404},   // packet
      {"packet-up", "POST", "/xh/s/0", 200},
  };
  for (const auto& c : cases) {
    // The context is run only once per row, so it needs no work guard.
    asio::io_context ioc;
    Config cfg;
    cfg.Path = "/xh";
    cfg.Mode = c.mode;
    auto handler = NewServerHandler(cfg, [](conn::ConnPtr) -> Task<void> { co_return; });
    ASSERT_TRUE(handler);
    auto req = Post(c.path);
    req.method = c.method;
    req.body = nullptr;
    // Ends at once, unlike the silent body that Post() sets, so a packet arrives complete and can
    // be answered within the 20 ms.
    struct EmptyBody final : http2::BodyReader {
      Task<IoResult> Read(std::span<uint8_t>) override { co_return IoResult{0, conn::kEOF}; }
    };
    req.body = std::make_shared<EmptyBody>();
    RecordingWriter w;
    asio::co_spawn(
        ioc, [&]() -> Task<void> { co_await (*handler)(req, w); }, asio::detached);
    ioc.run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(w.status, c.status) << c.mode << " " << c.method << " " << c.path;
  }
  EXPECT_TRUE(equalHost("Example.COM:443", "example.com"));
  EXPECT_TRUE(equalHost("[::1]:80", "::1"));
  // The brackets go only together with a port: "[::1]:80" becomes "::1", but "[::1]" has no port
  // to cut and keeps them, so it differs from "::1".
  EXPECT_FALSE(equalHost("[::1]", "::1"));
  EXPECT_FALSE(equalHost("a.example", "b.example"));
}

}  // namespace
}  // namespace tarsel::transport::xhttp
