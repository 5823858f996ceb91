#include "transport/sudoku/http_tunnel_server.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <regex>

#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"
#include "transport/sudoku/obfs/httpmask/tunnel_answers.h"
#include "transport/sudoku/obfs/httpmask/tunnel_auth.h"
#include "transport/sudoku/obfs/sudoku/memory_conn_for_test.h"

namespace tarsel::transport::sudoku {
namespace {

namespace asio = boost::asio;
namespace httpmask = obfs::httpmask;
using namespace std::chrono_literals;
using conn::Task;

std::vector<uint8_t> TunnelBytes(std::string_view s) {
  return {s.begin(), s.end()};
}
std::string TunnelText(const std::vector<uint8_t>& b) {
  return {b.begin(), b.end()};
}

TunnelServerOptions TestOptions(std::string mode) {
  TunnelServerOptions o;
  o.mode = std::move(mode);
  o.auth_key = "tunnel key";
  o.pull_read_timeout = 100ms;
  return o;
}

std::shared_ptr<TunnelServer> NewServer(TunnelServerOptions o) {
  auto s = TunnelServer::New(std::move(o));
  EXPECT_TRUE(s);
  return s ? *s : nullptr;
}

// One request on a connection of its own: what the server answered and how it ended.
struct Exchanged {
  std::string answer;
  TunnelHandleResult result;
  std::shared_ptr<fakes::MemoryConn> http;
};

Task<Exchanged> Exchange(TunnelServer& server, std::string request) {
  auto http = std::make_shared<fakes::MemoryConn>(co_await asio::this_coro::executor,
                                                  TunnelBytes(request), 5);
  auto result = co_await server.HandleConn(http);
  co_return Exchanged{TunnelText(http->Written()), std::move(result), http};
}

std::string Request(std::string_view method, std::string_view target, std::string_view tunnel,
                    std::string_view extra = "", std::string_view body = "") {
  std::string r = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: h\r\n";
  if (!tunnel.empty()) r += "X-Sudoku-Tunnel: " + std::string(tunnel) + "\r\n";
  r += std::string(extra) + "\r\n" + std::string(body);
  return r;
}

// The token of an authorize answer.
std::string TokenOf(const std::string& answer) {
  std::smatch m;
  if (!std::regex_search(answer, m,
                         std::regex("\r\n\r\ntoken=([A-Za-z0-9_-]{22})\ncap=upload-seq$")))
    return "";
  return m[1];
}

// A session an authorize request opened: its token, and the server's end of its tunnel.
struct Authorized {
  std::string token;
  conn::ConnPtr tunnel;
};

Task<Authorized> Authorize(TunnelServer& server, std::string_view mode = "stream") {
  auto auth = co_await Exchange(server, Request("GET", "/session", mode));
  co_return Authorized{TokenOf(auth.answer), auth.result.conn};
}

// Collects what the tunnel end reads, until it ends.
struct Collected {
  std::string bytes;
  Error end;
  bool done = false;
};

void CollectFrom(conn::ConnPtr tunnel, std::shared_ptr<Collected> out) {
  asio::co_spawn(
      tunnel->get_executor(),
      [tunnel, out]() -> Task<void> {
        uint8_t block[4096];
        for (;;) {
          auto r = co_await tunnel->Read(block);
          out->bytes.append(reinterpret_cast<char*>(block), r.n);
          if (r.err) {
            out->end = r.err;
            break;
          }
        }
        out->done = true;
      },
      asio::detached);
}

Task<void> Settle(std::chrono::milliseconds d = 20ms) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

TEST(HttpTunnelServerTest, AnswersEachRequestOnceAsTheTableSays) {
  struct Case {
    std::string mode;
    std::string request;
    int status;  // 0: a tunnel starts (token answer)
    std::string body;
  } cases[] = {
      {"stream", Request("GET", "/session", "stream"), 0, ""},
      {"auto", Request("GET", "/session?ed=", "Poll "), 0, ""},
      {"stream", Request("GET", "/session?ed=%21%21", "stream"), 400, "bad request"},
      {"stream", Request("GET", "x", "stream"), 400, "bad request"},
      {"stream", Request("GET", "/a%zz", "stream"), 400, "bad request"},
      {"stream", Request("GET", "/", "stream"), 404, "not found"},
      {"stream", Request("GET", "/session", "poll"), 404, "not found"},
      {"poll", Request("GET", "/session", "stream"), 404, "not found"},
      {"legacy", Request("GET", "/session", "stream"), 404, "not found"},
      // Upgrade headers make a ws request whatever the tunnel header says.
      {"stream", Request("GET", "/ws", "poll", "Upgrade: websocket\r\nConnection: Upgrade\r\n"),
       404, "not found"},
      {"stream", Request("GET", "/api/v1/upload", "stream"), 400, "bad request"},
      {"stream", Request("GET", "/data/sync?token=t", "stream"), 400, "bad request"},
      {"stream", Request("GET", "/stream?token=nosuch", "stream"), 403, "forbidden"},
      {"poll", Request("GET", "/stream", "poll"), 403, "forbidden"},
      {"stream", Request("POST", "/api/v1/upload?token=nosuch&seq=1", "stream", "", ""), 403,
       "forbidden"},
      {"stream", Request("POST", "/api/v1/upload?token=nosuch&seq=0", "stream"), 400,
       "bad request"},
      {"stream", Request("POST", "/api/v1/upload?token=nosuch&seq=x", "stream"), 400,
       "bad request"},
      {"stream", Request("POST", "/api/v1/upload?token=nosuch", "stream"), 400, "bad request"},
      {"stream",
       Request("POST", "/api/v1/upload?token=nosuch&seq=1", "stream", "Content-Length: x\r\n"), 400,
       "bad request"},
      {"poll", Request("POST", "/api/v1/upload?seq=1", "poll"), 400, "missing token"},
      {"poll", Request("POST", "/data/sync", "poll"), 400, "bad request"},
      // Fin and Close are done for a token that names nothing, also when "seq" is there.
      {"stream", Request("POST", "/api/v1/upload?token=nosuch&fin=1&seq=x", "stream"), 200, "OK"},
      {"poll", Request("POST", "/api/v1/upload?token=nosuch&close=1", "poll"), 200, "OK"},
  };
  for (const auto& c : cases) {
    asio::io_context ioc;
    auto server = NewServer(TestOptions(c.mode));
    auto got = conn::RunTask(ioc, Exchange(*server, c.request));
    if (c.status == 0) {
      EXPECT_EQ(got.result.handling, TunnelHandling::kStartTunnel) << c.request;
      EXPECT_NE(TokenOf(got.answer), "") << got.answer;
      if (got.result.conn) got.result.conn->Close();
    } else {
      EXPECT_EQ(got.result.handling, TunnelHandling::kDone) << c.request;
      EXPECT_EQ(got.answer, httpmask::SimpleResponse(c.status, c.body)) << c.request;
    }
    EXPECT_TRUE(got.http->closed()) << c.request;
  }
}

// The ws upgrade: its token checked against the server's clock, its request's form, its path.
TEST(HttpTunnelServerTest, WebSocketUpgradesAreCheckedAsTheTableSays) {
  auto auth = httpmask::TunnelAuth::New("tunnel key", std::chrono::seconds(0));
  ASSERT_TRUE(auth);
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  auto token = [&](int64_t age) { return auth->Token("ws", "GET", "/ws", now - age); };
  const std::string upgrade =
      "Upgrade: websocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Key: "
      "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
  auto bearer = [&](std::string value) { return upgrade + "Authorization: " + value + "\r\n"; };
  struct Case {
    const char* name;
    std::string mode;
    std::string request;
    int status;  // 101: the tunnel starts
  } cases[] = {
      {"bearer", "ws", Request("GET", "/ws", "ws", bearer("Bearer " + token(0))), 101},
      {"bearer in lower case", "auto", Request("GET", "/ws", "ws", bearer("bearer " + token(0))),
       101},
      {"query when the header is empty", "ws",
       Request("GET", "/ws?auth=" + token(0), "ws", bearer("")), 101},
      {"60 s old", "ws", Request("GET", "/ws", "ws", bearer(token(60))), 101},
      {"60 s ahead", "ws", Request("GET", "/ws", "ws", bearer(token(-60))), 101},
      {"61 s old", "ws", Request("GET", "/ws", "ws", bearer(token(61))), 404},
      {"wrong header beats a good query", "ws",
       Request("GET", "/ws?auth=" + token(0), "ws", bearer("Bearer " + token(0) + "x")), 404},
      {"no token", "ws", Request("GET", "/ws", "ws", upgrade), 404},
      {"not served", "stream", Request("GET", "/ws", "ws", bearer(token(0))), 404},
      {"other path", "ws", Request("GET", "/session", "ws", bearer(token(0))), 404},
      {"POST", "ws", Request("POST", "/ws", "ws", bearer(token(0))), 400},
      {"no upgrade", "ws", Request("GET", "/ws", "ws", "Authorization: " + token(0) + "\r\n"), 400},
      {"bad early data", "ws", Request("GET", "/ws?ed=%21", "ws", bearer(token(0))), 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    TunnelServerOptions options = TestOptions(c.mode);
    // The 60 s and 61 s cases sit on the bound: a second passing mid-case must not move them.
    options.unix_now = [now] { return now; };
    auto server = NewServer(std::move(options));
    auto got = conn::RunTask(ioc, Exchange(*server, c.request));
    if (c.status == 101) {
      EXPECT_EQ(got.result.handling, TunnelHandling::kStartTunnel);
      EXPECT_EQ(got.answer,
                "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: "
                "websocket\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
      if (got.result.conn) got.result.conn->Close();
    } else {
      EXPECT_EQ(got.result.handling, TunnelHandling::kDone);
      EXPECT_EQ(got.answer.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << got.answer;
    }
  }
}

TEST(HttpTunnelServerTest, StrangersArePassedOnWithEveryByteReplayed) {
  const std::string client_hello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
  const std::string plain = "GET /index.html HTTP/1.1\r\nHost: h\r\n\r\nbody bytes";
  struct Case {
    std::string mode;
    bool fallback;
    std::string in;
    bool rejected;
  } cases[] = {
      {"stream", false, client_hello, false},
      {"stream", false, "GET", false},
      {"stream", false, plain, false},
      {"stream", false, "GET / HTTP/1.1\r\nX: " + std::string(40000, 'a'), false},
      // With a fallback, refused tunnel requests are handed on instead of answered.
      {"stream", true, Request("GET", "/session", "poll"), true},
      {"stream", true, Request("GET", "/stream?token=nosuch", "stream"), true},
      {"poll", true, Request("POST", "/api/v1/upload?token=nosuch&seq=1", "poll", "", "QQ=="),
       true},
      {"poll", true, Request("POST", "/api/v1/upload?seq=1", "poll"), true},
  };
  for (const auto& c : cases) {
    asio::io_context ioc;
    auto options = TestOptions(c.mode);
    options.pass_through_on_reject = c.fallback;
    auto server = NewServer(options);
    auto got = conn::RunTask(ioc, Exchange(*server, c.in));
    EXPECT_EQ(got.answer, "") << c.in.substr(0, 30);
    ASSERT_EQ(got.result.handling, TunnelHandling::kPassThrough) << c.in.substr(0, 30);
    EXPECT_EQ(got.result.rejected, c.rejected);
    // The replay gives the fallback (or the handshake) exactly what the client sent.
    std::string replayed = conn::RunTask(ioc, [&]() -> Task<std::string> {
      std::string all;
      uint8_t block[1000];
      for (;;) {
        auto r = co_await got.result.conn->Read(block);
        all.append(reinterpret_cast<char*>(block), r.n);
        if (r.err) co_return all;
      }
    }());
    EXPECT_EQ(replayed, c.in) << c.in.substr(0, 30);
  }
  asio::io_context ioc;
  auto server = NewServer(TestOptions("stream"));
  auto nothing = conn::RunTask(ioc, Exchange(*server, ""));
  EXPECT_EQ(nothing.result.handling, TunnelHandling::kDone);
  EXPECT_EQ(nothing.result.err, conn::kEOF);
}

TEST(HttpTunnelServerTest, AnEmptyTunnelKeyIsRefused) {
  auto options = TestOptions("stream");
  options.auth_key = "  ";
  EXPECT_FALSE(TunnelServer::New(options));
}

TEST(HttpTunnelServerTest, UploadsAreDeliveredOnceAndInOrder) {
  asio::io_context ioc;
  auto server = NewServer(TestOptions("auto"));
  conn::RunTask(ioc, [&]() -> Task<void> {
    const Authorized session = co_await Authorize(*server);
    auto seen = std::make_shared<Collected>();
    CollectFrom(session.tunnel, seen);
    auto upload = [&](std::string query, std::string body, std::string tunnel_mode = "stream") {
      return Exchange(*server,
                      Request("POST", "/api/v1/upload?token=" + session.token + query, tunnel_mode,
                              "Content-Length: " + std::to_string(body.size()) + "\r\n", body));
    };
    struct Step {
      std::string query, body, mode;
      int status;
      std::string answer_body;
    } steps[] = {
        {"&seq=1", "one", "stream", 200, "OK"},
        {"&seq=1", "one", "stream", 200, "OK"},  // a retry: nothing twice
        {"&seq=3", "three", "stream", 409, "sequence gap"},
        {"&seq=2", std::string(1048577, 'x'), "stream", 413, "too large"},
        {"&seq=2", "two", "stream", 200, "OK"},
        {"&seq=3", "\n \n", "poll", 200, "OK"},  // only empty lines: the number advances
        {"&seq=4", "YWI=\n!!\n", "poll", 400, "bad request"},
        {"&seq=4", "Zm91cg==\n", "poll", 200, "OK"},
        {"&seq=5", std::string(1048576, 'y'), "stream", 200, "OK"},
        {"&fin=1", "", "stream", 200, "OK"},
    };
    for (const auto& step : steps) {
      auto got = co_await upload(step.query, step.body, step.mode);
      // A taken upload keeps its connection open for the next one; every other answer closes it.
      const bool kept_open = step.status == 200 && step.query.starts_with("&seq");
      EXPECT_EQ(got.answer, httpmask::SimpleResponse(step.status, step.answer_body, kept_open))
          << step.query;
    }
    co_await Settle();
    EXPECT_TRUE(seen->done);
    EXPECT_EQ(seen->end, conn::kEOF);
    EXPECT_EQ(seen->bytes, "onetwofour" + std::string(1048576, 'y'));
    // After Fin, new bytes can no longer go in: the session ends with 410, then 403.
    auto late = co_await upload("&seq=6", "late");
    EXPECT_EQ(late.answer, httpmask::SimpleResponse(410, "gone"));
    auto later = co_await upload("&seq=7", "later");
    EXPECT_EQ(later.answer, httpmask::SimpleResponse(403, "forbidden"));
    session.tunnel->Close();
  }());
}

TEST(HttpTunnelServerTest, TwoUploadsWithOneNumberDeliverOnce) {
  asio::io_context ioc;
  auto server = NewServer(TestOptions("stream"));
  conn::RunTask(ioc, [&]() -> Task<void> {
    const Authorized session = co_await Authorize(*server);
    std::string request = Request("POST", "/api/v1/upload?token=" + session.token + "&seq=1",
                                  "stream", "Content-Length: 4\r\n", "data");
    int answered = 0;
    for (int i = 0; i < 2; ++i) {
      asio::co_spawn(
          co_await asio::this_coro::executor,
          [&]() -> Task<void> {
            auto got = co_await Exchange(*server, request);
            EXPECT_EQ(got.answer, httpmask::SimpleResponse(200, {}, true));
            ++answered;
          },
          asio::detached);
    }
    co_await Settle();
    auto seen = std::make_shared<Collected>();
    CollectFrom(session.tunnel, seen);
    co_await Settle();
    EXPECT_EQ(answered, 2);
    EXPECT_EQ(seen->bytes, "data");
    session.tunnel->Close();
  }());
}

// A request and an upload written back to back on one connection: the first answer decides
// whether the upload is read at all.
TEST(HttpTunnelServerTest, AKeptAliveConnectionCarriesTheNextUpload) {
  struct Case {
    std::string_view name;
    bool pull_first;  // an idle pull (it ends after the pull time-out) instead of an upload
    std::string_view proto, first_extra;
    std::string want_answers, want_delivered;
  } cases[] = {
      {"HTTP/1.1 keeps it", false, "HTTP/1.1", "",
       httpmask::SimpleResponse(200, {}, true) + httpmask::SimpleResponse(200, {}, true), "onetwo"},
      {"the request asks to close", false, "HTTP/1.1", "Connection: close\r\n",
       httpmask::SimpleResponse(200), "one"},
      {"HTTP/1.0 closes", false, "HTTP/1.0", "", httpmask::SimpleResponse(200), "one"},
      {"a complete pull keeps it", true, "HTTP/1.1", "",
       std::string(httpmask::kPullResponseHead) + std::string(httpmask::PullBodyEnd(false)) +
           httpmask::SimpleResponse(200, {}, true),
       "two"},
  };
  for (const auto& c : cases) {
    asio::io_context ioc;
    auto server = NewServer(TestOptions("stream"));
    conn::RunTask(ioc, [&]() -> Task<void> {
      const Authorized session = co_await Authorize(*server);
      auto seen = std::make_shared<Collected>();
      CollectFrom(session.tunnel, seen);
      auto upload = [&](std::string_view proto, int seq, std::string_view extra,
                        std::string_view body) {
        return "POST /api/v1/upload?seq=" + std::to_string(seq) + "&token=" + session.token + " " +
               std::string(proto) + "\r\nHost: h\r\nX-Sudoku-Tunnel: stream\r\n" +
               std::string(extra) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               std::string(body);
      };
      std::string first = c.pull_first
                              ? "GET /stream?token=" + session.token + " " + std::string(c.proto) +
                                    "\r\nHost: h\r\nX-Sudoku-Tunnel: stream\r\n" +
                                    std::string(c.first_extra) + "\r\n"
                              : upload(c.proto, 1, c.first_extra, "one");
      auto got =
          co_await Exchange(*server, first + upload("HTTP/1.1", c.pull_first ? 1 : 2, "", "two"));
      co_await Settle();
      EXPECT_EQ(got.answer, c.want_answers) << c.name;
      EXPECT_EQ(seen->bytes, c.want_delivered) << c.name;
      EXPECT_EQ(got.result.handling, TunnelHandling::kDone) << c.name;
      session.tunnel->Close();
    }());
  }
}

// The body of a pull answer after its head, or "" when the head is not the pull head.
std::string PullBody(const std::string& answer) {
  if (!answer.starts_with(httpmask::kPullResponseHead)) return "";
  return answer.substr(httpmask::kPullResponseHead.size());
}

TEST(HttpTunnelServerTest, PullsResendFromTheAcknowledgedOffset) {
  asio::io_context ioc;
  auto server = NewServer(TestOptions("stream"));
  conn::RunTask(ioc, [&]() -> Task<void> {
    const Authorized session = co_await Authorize(*server);
    auto pull = [&](std::string off) {
      return Exchange(*server, Request("GET", "/stream?token=" + session.token + off, "stream"));
    };
    const std::string data = "0123456789abcdefghij";
    asio::co_spawn(
        session.tunnel->get_executor(),
        [tunnel = session.tunnel, data]() -> Task<void> {
          co_await tunnel->Write(TunnelBytes(data));
        },
        asio::detached);
    // The first pull carries all 20 bytes; say the client got only 8 before the cut.
    auto first = co_await pull("&off=0");
    EXPECT_EQ(PullBody(first.answer), "14\r\n" + data + "\r\n0\r\n\r\n");
    auto second = co_await pull("&off=8");
    EXPECT_EQ(PullBody(second.answer), "c\r\n" + data.substr(8) + "\r\n0\r\n\r\n");
    // Acknowledging everything leaves nothing to send again.
    auto third = co_await pull("&off=20");
    EXPECT_EQ(PullBody(third.answer), "0\r\n\r\n");
    auto behind = co_await pull("&off=7");
    EXPECT_EQ(behind.answer, httpmask::SimpleResponse(400, "bad request"));
    auto ahead = co_await pull("&off=21");
    EXPECT_EQ(ahead.answer, httpmask::SimpleResponse(400, "bad request"));

    // The end of the downlink: the trailer, and later pulls say it in the head too (a front
    // may drop trailers).
    session.tunnel->CloseWrite();
    auto ending = co_await pull("&off=20");
    EXPECT_EQ(PullBody(ending.answer), "0\r\nX-Sudoku-Stream-EOF: 1\r\n\r\n");
    auto after = co_await pull("&off=20");
    EXPECT_NE(after.answer.find("\r\nX-Sudoku-Stream-EOF: 1\r\n\r\n0\r\n"), std::string::npos)
        << after.answer;
    session.tunnel->Close();
  }());
}

// Small writes (answers of a request/response exchange) hold memory of their size: a pull
// carries many of them, instead of ending, or waiting for a bound of mostly empty blocks.
TEST(HttpTunnelServerTest, OnePullCarriesManySmallWrites) {
  asio::io_context ioc;
  auto server = NewServer(TestOptions("stream"));
  conn::RunTask(ioc, [&]() -> Task<void> {
    const Authorized session = co_await Authorize(*server);
    constexpr int kWrites = 200;
    asio::co_spawn(
        session.tunnel->get_executor(),
        [tunnel = session.tunnel]() -> Task<void> {
          for (int i = 0; i < kWrites; ++i) {
            auto w = co_await tunnel->Write(TunnelBytes("0123456789"));
            if (w.err) co_return;
          }
        },
        asio::detached);
    auto pull = co_await Exchange(
        *server, Request("GET", "/stream?token=" + session.token + "&off=0", "stream"));
    std::string want;
    for (int i = 0; i < kWrites; ++i)
      want += "a\r\n0123456789\r\n";
    EXPECT_EQ(PullBody(pull.answer), want + "0\r\n\r\n");
    session.tunnel->Close();
  }());
}

TEST(HttpTunnelServerTest, ANewPullTakesOverAndAnIdlePollPullSendsOneLineFeed) {
  asio::io_context ioc;
  auto options = TestOptions("poll");
  options.pull_read_timeout = 300ms;
  auto server = NewServer(options);
  conn::RunTask(ioc, [&]() -> Task<void> {
    const Authorized session = co_await Authorize(*server, "poll");
    std::optional<Exchanged> old_pull;
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [&]() -> Task<void> {
          old_pull =
              co_await Exchange(*server, Request("GET", "/stream?token=" + session.token, "poll"));
        },
        asio::detached);
    co_await Settle(50ms);
    auto start = conn::Clock::now();
    auto idle =
        co_await Exchange(*server, Request("GET", "/stream?token=" + session.token, "poll"));
    // The old pull was cut off at once, without the keep-alive line or an end.
    EXPECT_TRUE(old_pull && old_pull->answer == httpmask::kPullResponseHead);
    EXPECT_GE(conn::Clock::now() - start, 300ms);
    EXPECT_EQ(PullBody(idle.answer), "1\r\n\n\r\n0\r\n\r\n");
    session.tunnel->Close();
  }());
}

TEST(HttpTunnelServerTest, SessionsAreCappedAndIdleOnesReaped) {
  asio::io_context ioc;
  auto clock = std::make_shared<conn::Clock::time_point>(conn::Clock::now());
  auto options = TestOptions("stream");
  options.max_sessions = 3;
  options.max_sessions_per_source = 2;
  options.now = [clock] { return *clock; };
  auto server = NewServer(options);
  conn::RunTask(ioc, [&]() -> Task<void> {
    std::vector<conn::ConnPtr> tunnels;
    std::vector<std::string> tokens;
    auto authorize = [&]() -> Task<std::string> {
      auto got = co_await Exchange(*server, Request("GET", "/session", "stream"));
      if (got.result.conn) tunnels.push_back(got.result.conn);
      tokens.push_back(TokenOf(got.answer));
      co_return got.answer;
    };
    co_await authorize();
    co_await authorize();
    // The memory connections have no address: all come from one source.
    EXPECT_EQ(co_await authorize(), httpmask::SimpleResponse(503, "too many sessions"));
    // A session that pulled no longer counts for its source, only for the listener.
    co_await Exchange(*server, Request("GET", "/stream?token=" + tokens[0], "stream"));
    EXPECT_NE(TokenOf(co_await authorize()), "");
    EXPECT_EQ(co_await authorize(), httpmask::SimpleResponse(503, "too many sessions"));
    EXPECT_EQ(server->SessionCount(), 3u);

    *clock += 119s;
    server->ReapIdle();
    EXPECT_EQ(server->SessionCount(), 3u);
    // A request moves a session's idle time.
    co_await Exchange(*server, Request("POST", "/api/v1/upload?token=" + tokens[1] + "&seq=1",
                                       "stream", "Content-Length: 0\r\n"));
    *clock += 1s;
    server->ReapIdle();
    EXPECT_EQ(server->SessionCount(), 1u);
    auto gone = co_await Exchange(*server, Request("GET", "/stream?token=" + tokens[0], "stream"));
    EXPECT_EQ(gone.answer, httpmask::SimpleResponse(403, "forbidden"));
    for (auto& t : tunnels)
      t->Close();
  }());
}

// A flood of unauthenticated authorize requests from one source meets the default cap: the
// sessions they may leave behind stay bounded.
TEST(HttpTunnelServerTest, TenThousandAuthorizeRequestsMeetTheCap) {
  asio::io_context ioc;
  auto server = NewServer(TestOptions("auto"));
  const TunnelServerOptions defaults;
  conn::RunTask(ioc, [&]() -> Task<void> {
    std::vector<conn::ConnPtr> tunnels;
    size_t accepted = 0, refused = 0;
    for (int i = 0; i < 10000; ++i) {
      auto got = co_await Exchange(*server, Request("GET", "/session", i % 2 ? "stream" : "poll"));
      if (got.result.conn) {
        ++accepted;
        tunnels.push_back(got.result.conn);
      } else if (got.answer == httpmask::SimpleResponse(503, "too many sessions")) {
        ++refused;
      }
    }
    EXPECT_EQ(accepted, defaults.max_sessions_per_source);
    EXPECT_EQ(refused, 10000 - defaults.max_sessions_per_source);
    EXPECT_EQ(server->SessionCount(), defaults.max_sessions_per_source);
    for (auto& t : tunnels)
      t->Close();
  }());
}

TEST(HttpTunnelServerTest, ASingleRequestCarriesTheWholeTunnel) {
  asio::io_context ioc;
  auto server = NewServer(TestOptions("stream"));
  conn::RunTask(ioc, [&]() -> Task<void> {
    auto got = co_await Exchange(
        *server, Request("POST", "/data/sync", "stream", "Transfer-Encoding: chunked\r\n",
                         "5\r\nhello\r\n0\r\n\r\n"));
    EXPECT_EQ(got.result.handling, TunnelHandling::kStartTunnel);
    auto tunnel = got.result.conn;
    if (!tunnel) co_return;
    auto seen = std::make_shared<Collected>();
    CollectFrom(tunnel, seen);
    co_await Settle();
    EXPECT_EQ(seen->bytes, "hello");
    EXPECT_EQ(seen->end, conn::kEOF);
    co_await tunnel->Write(TunnelBytes("back"));
    tunnel->CloseWrite();
    co_await Settle();
    EXPECT_EQ(TunnelText(got.http->Written()),
              std::string(httpmask::kStreamResponseHead) + "4\r\nback\r\n0\r\n\r\n");
    tunnel->Close();
  }());
}

}  // namespace
}  // namespace tarsel::transport::sudoku
