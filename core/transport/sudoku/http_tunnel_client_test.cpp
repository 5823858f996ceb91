#include "transport/sudoku/http_tunnel_client.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <random>

#include "common/cancel/context.h"
#include "common/net/conn/errors.h"
#include "common/net/conn/layer_conn.h"
#include "common/net/conn/run_for_test.h"
#include "common/net/deadline/pipe.h"
#include "support/echo_through.h"
#include "transport/sudoku/http_tunnel_server.h"
#include "transport/sudoku/multiplex.h"
#include "transport/sudoku/obfs/httpmask/tunnel_answers.h"
#include "transport/sudoku/obfs/httpmask/tunnel_readiness.h"

namespace tarsel::transport::sudoku {
namespace {

namespace asio = boost::asio;
namespace httpmask = obfs::httpmask;
using namespace std::chrono_literals;
using conn::Task;

// What the relay between client and server does to the server's answers.
struct RelayFaults {
  // Pull answers with a body are cut (the connection closed) after this many body bytes, the
  // first `cut_pulls` of them.
  int cut_pulls = 0;
  size_t cut_after = 1000;
  // Drops the end-of-downlink trailer, as an nginx front with proxy_buffering off does.
  bool drop_trailer = false;
};

// A tunnel server whose tunnels echo, reached through in-memory connections and a relay that
// can cut or alter answers; `dead` makes every later connection attempt fail.
class EchoTunnelServer {
 public:
  EchoTunnelServer(std::string mode, RelayFaults faults) : faults_(faults) {
    TunnelServerOptions o;
    o.mode = std::move(mode);
    o.auth_key = "client test key";
    o.pull_read_timeout = 200ms;
    server_ = *TunnelServer::New(std::move(o));
  }

  xhttp::HttpTransportPtr Transport() {
    xh_dial dial = [this]() -> Task<Result<conn::ConnPtr>> {
      if (dead) co_return Errorf("connection refused (test)");
      const conn::Executor ex = co_await asio::this_coro::executor;
      if (mute) {
        auto [client, server_end] = common::net::deadline::Pipe(ex);
        asio::co_spawn(ex, Swallow(server_end), asio::detached);
        co_return client;
      }
      auto [client, relay_in] = common::net::deadline::Pipe(ex);
      auto [relay_out, server_end] = common::net::deadline::Pipe(ex);
      asio::co_spawn(ex, Serve(server_, server_end), asio::detached);
      asio::co_spawn(ex, Copy(relay_in, relay_out), asio::detached);
      asio::co_spawn(ex, CopyAnswer(relay_out, relay_in), asio::detached);
      co_return client;
    };
    xhttp::WrapTLSFunc plain = [](conn::ConnPtr c, bool) -> Task<Result<conn::ConnPtr>> {
      co_return c;
    };
    return xhttp::NewTransport(std::move(dial), std::move(plain), nullptr, {"http/1.1"}, 0);
  }

  // Ends the echoes of tunnels no Close reached (the test's io_context then runs out of work).
  void Stop() {
    for (auto& t : tunnels_)
      t->Close();
  }

  bool dead = false;
  // Requests are read and never answered.
  bool mute = false;
  int pulls_cut = 0;
  int pull_answers = 0;

 private:
  using xh_dial = xhttp::DialRawFunc;

  static Task<void> Swallow(conn::ConnPtr c) {
    std::vector<uint8_t> block(4096);
    for (;;) {
      auto r = co_await c->Read(block);
      if (r.err) break;
    }
  }

  Task<void> Serve(std::shared_ptr<TunnelServer> server, conn::ConnPtr c) {
    auto handled = co_await server->HandleConn(c);
    if (handled.handling == TunnelHandling::kStartTunnel) {
      tunnels_.push_back(handled.conn);
      co_await nerovik::testing::Echo(handled.conn);
    } else if (handled.conn) {
      handled.conn->Close();
    }
  }

  static Task<void> Copy(conn::ConnPtr from, conn::ConnPtr to) {
    std::vector<uint8_t> block(16384);
    for (;;) {
      auto r = co_await from->Read(block);
      if (r.n > 0) {
        auto w = co_await to->Write({block.data(), r.n});
        if (w.err) break;
      }
      if (r.err) break;
    }
    to->Close();
    from->Close();
  }

  // Server to client, with the faults applied to pull answers.
  Task<void> CopyAnswer(conn::ConnPtr from, conn::ConnPtr to) {
    // The last chunk and the trailer field; the same field in a head passes.
    static constexpr std::string_view kTrailer = "\r\n0\r\nX-Sudoku-Stream-EOF: 1\r\n";
    std::string seen;  // everything so far, to recognise the head
    std::string held;  // held back while it may be the start of the trailer
    bool is_pull = false, cutting = false;
    size_t body = 0;
    std::vector<uint8_t> block(16384);
    for (;;) {
      auto r = co_await from->Read(block);
      std::string segment(reinterpret_cast<const char*>(block.data()), r.n);
      if (!is_pull && seen.size() < httpmask::kPullResponseHead.size()) {
        seen += segment;
        if (seen.starts_with(httpmask::kPullResponseHead)) {
          is_pull = true;
          ++pull_answers;
          cutting = pulls_cut < faults_.cut_pulls;
          body = seen.size() - httpmask::kPullResponseHead.size();
        }
      } else if (is_pull) {
        body += segment.size();
      }
      if (cutting && body >= faults_.cut_after) {
        ++pulls_cut;
        segment.resize(segment.size() - (body - faults_.cut_after));
        co_await to->Write({reinterpret_cast<const uint8_t*>(segment.data()), segment.size()});
        break;
      }
      if (faults_.drop_trailer) {
        held += segment;
        for (size_t at; (at = held.find(kTrailer)) != std::string::npos;)
          held.replace(at, kTrailer.size(), "\r\n0\r\n");
        // Only what may still become the trailer waits: a kept-alive connection does not end
        // after the answer, so bytes held until the end would never arrive.
        size_t keep = r.err ? 0 : std::min(held.size(), kTrailer.size() - 1);
        while (keep > 0 && !kTrailer.starts_with(std::string_view(held).substr(held.size() - keep)))
          --keep;
        // A body end without trailer is whole: its blank line is no trailer's start.
        if (std::string_view(held).ends_with("\r\n0\r\n\r\n")) keep = 0;
        segment = held.substr(0, held.size() - keep);
        held.erase(0, held.size() - keep);
      }
      if (!segment.empty()) {
        auto w =
            co_await to->Write({reinterpret_cast<const uint8_t*>(segment.data()), segment.size()});
        if (w.err) break;
      }
      if (r.err) break;
    }
    to->Close();
    from->Close();
  }

  RelayFaults faults_;
  std::shared_ptr<TunnelServer> server_;
  std::vector<conn::ConnPtr> tunnels_;
};

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s)
    c = static_cast<char>(rng());
  return s;
}

struct EchoResult {
  std::string got;
  Error end;
};

// Writes `data`, half-closes, and reads until the tunnel ends or `limit` passes.
Task<EchoResult> EchoThrough(conn::ConnPtr tunnel, std::string data,
                             conn::Clock::duration limit = 20s) {
  asio::co_spawn(
      tunnel->get_executor(),
      [tunnel, data]() -> Task<void> {
        for (size_t at = 0; at < data.size(); at += 50000) {
          const size_t n = std::min<size_t>(50000, data.size() - at);
          auto w = co_await tunnel->Write({reinterpret_cast<const uint8_t*>(data.data()) + at, n});
          if (w.err) co_return;
        }
        tunnel->CloseWrite();
      },
      asio::detached);
  tunnel->SetReadDeadline(conn::Clock::now() + limit);
  EchoResult out;
  std::vector<uint8_t> block(16384);
  for (;;) {
    auto r = co_await tunnel->Read(block);
    out.got.append(reinterpret_cast<const char*>(block.data()), r.n);
    if (r.err) {
      out.end = r.err;
      break;
    }
  }
  co_return out;
}

// Bytes through an echoing tunnel come back whole and once, and the tunnel ends cleanly,
// whatever the path does to pull answers.
TEST(HttpTunnelClientTest, EchoArrivesWholeAndEndsCleanly) {
  struct Case {
    const char* name;
    const char* mode;
    RelayFaults faults;
  };
  const Case cases[] = {
      {"stream", "stream", {}},
      {"poll", "poll", {}},
      // A cut pull names what it got; the next resends from there: nothing lost or repeated.
      {"stream-pulls-cut-mid-segment", "stream", {.cut_pulls = 3, .cut_after = 1000}},
      {"poll-pulls-cut-mid-line", "poll", {.cut_pulls = 3, .cut_after = 777}},
      // The end mark dropped from the trailer still arrives in a later pull's head.
      {"stream-trailer-dropped", "stream", {.drop_trailer = true}},
      {"poll-trailer-dropped", "poll", {.drop_trailer = true}},
  };
  const std::string data = RandomBytes(300000, 11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    EchoTunnelServer server(c.mode, c.faults);
    conn::RunTask(ioc, [&]() -> Task<void> {
      TunnelClientOptions options{.mode = c.mode, .host = "h"};
      auto tunnel = co_await DialHttpTunnel(server.Transport(), std::move(options));
      EXPECT_TRUE(tunnel) << (tunnel ? std::string() : tunnel.error().text());
      if (!tunnel) co_return;
      auto echoed = co_await EchoThrough(*tunnel, data);
      EXPECT_TRUE(Is(echoed.end, conn::kEOF)) << echoed.end.text();
      EXPECT_EQ(echoed.got.size(), data.size());
      EXPECT_TRUE(echoed.got == data);
      (*tunnel)->Close();
    }());
    EXPECT_EQ(server.pulls_cut, c.faults.cut_pulls);
  }
}

TEST(HttpTunnelClientTest, RetriesFollowTheScheduleAndADeadServerEndsTheTunnel) {
  std::vector<int64_t> waits;
  for (int attempt = 0; attempt < 8; ++attempt)
    waits.push_back(
        std::chrono::duration_cast<std::chrono::milliseconds>(TunnelRetryDelay(attempt)).count());
  EXPECT_EQ(waits, (std::vector<int64_t>{10, 20, 40, 80, 160, 250, 250, 250}));

  // The server goes away after the tunnel opened: refusing connections, or taking requests
  // and never answering them. Uploads and pulls fail from then on; the tunnel ends with the
  // last error once the server has failed for the limit.
  struct Case {
    const char* name;
    bool refuses;
  };
  for (const Case& c : {Case{"refusing", true}, Case{"silent", false}}) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    EchoTunnelServer server("stream", {});
    conn::RunTask(ioc, [&]() -> Task<void> {
      TunnelClientOptions options{
          .mode = "stream", .host = "h", .give_up_after = 600ms, .answer_timeout = 100ms};
      auto tunnel = co_await DialHttpTunnel(server.Transport(), std::move(options));
      EXPECT_TRUE(tunnel);
      if (!tunnel) co_return;
      (c.refuses ? server.dead : server.mute) = true;
      const auto start = conn::Clock::now();
      auto echoed = co_await EchoThrough(*tunnel, "hello", 10s);
      const auto took = conn::Clock::now() - start;
      EXPECT_TRUE(echoed.end && !Is(echoed.end, conn::kEOF)) << echoed.end.text();
      if (c.refuses) {
        EXPECT_NE(echoed.end.text().find("connection refused (test)"), std::string::npos)
            << echoed.end.text();
      }
      EXPECT_GE(took, 600ms);
      EXPECT_LT(took, 5s);
      (*tunnel)->Close();
      server.Stop();
    }());
  }
}

// A server that takes the authorize request and never answers: the dial ends at the limit
// (the stream attempt of "auto" is bounded so).
TEST(HttpTunnelClientTest, AnUnansweredAuthorizeEndsAtTheLimit) {
  asio::io_context ioc;
  EchoTunnelServer server("stream", {});
  server.mute = true;
  conn::RunTask(ioc, [&]() -> Task<void> {
    const auto start = conn::Clock::now();
    TunnelClientOptions options{.mode = "stream", .host = "h", .answer_timeout = 300ms};
    auto tunnel = co_await DialHttpTunnel(server.Transport(), std::move(options));
    const auto took = conn::Clock::now() - start;
    EXPECT_FALSE(tunnel);
    if (!tunnel) {
      EXPECT_EQ(tunnel.error().text(), "sudoku http tunnel: authorize: no answer within 300 ms");
    }
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
    server.Stop();
  }());
}

// The authorize answer decides whether there is a tunnel at all.
TEST(HttpTunnelClientTest, AuthorizeRefusals) {
  struct Case {
    const char* name;
    const char* server_mode;
    const char* client_mode;
    const char* error;
  };
  const Case cases[] = {
      {"mode not served", "poll", "stream", "authorize answered 404 Not Found"},
      {"no sessions in ws", "stream", "ws", "has no sessions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    EchoTunnelServer server(c.server_mode, {});
    conn::RunTask(ioc, [&]() -> Task<void> {
      TunnelClientOptions options{.mode = c.client_mode, .host = "h"};
      auto tunnel = co_await DialHttpTunnel(server.Transport(), std::move(options));
      EXPECT_FALSE(tunnel);
      if (!tunnel) {
        EXPECT_NE(tunnel.error().text().find(c.error), std::string::npos) << tunnel.error().text();
      }
    }());
  }
}

// Runs `use` on a stream tunnel to a fresh echo server, a tunnel that gives up after 300 ms of
// failures; then closes the tunnel and ends the server's echoes. `use` gets the io_context, the
// server (to make it fail) and the tunnel.
template <typename Use>
void OverStreamTunnel(Use use) {
  asio::io_context ioc;
  EchoTunnelServer server("stream", {});
  conn::RunTask(ioc, [&]() -> Task<void> {
    TunnelClientOptions options{.mode = "stream", .host = "h", .give_up_after = 300ms};
    auto dialed = co_await DialHttpTunnel(server.Transport(), std::move(options));
    EXPECT_TRUE(dialed);
    if (!dialed) co_return;
    const conn::ConnPtr tunnel = *dialed;
    co_await use(ioc, server, tunnel);
    tunnel->Close();
    server.Stop();
  }());
}

// A layer over the tunnel, as the record layer of the key exchange is.
class OverTunnel final : public conn::ForwardingConn {
 public:
  using ForwardingConn::ForwardingConn;
};

// The wait for a tunnel to carry traffic needs a download answer and an upload, and ends early
// with the caller's context or with the tunnel itself, saying why; it is found below the
// layers put over the tunnel.
TEST(HttpTunnelClientTest, ReadinessNeedsBothDirectionsAndEndsWithTheTunnel) {
  enum class Then { kNothing, kServerGone, kCallerCloses, kCallerGivesUp };
  struct Case {
    const char* name;
    bool writes;
    Then then;
    // "" for ready.
    const char* error;
  };
  const Case cases[] = {
      {"a pull answered and an upload taken", true, Then::kNothing, ""},
      // The upload keeps failing: the tunnel gives up with the last error.
      {"server gone before the first upload", true, Then::kServerGone, "connection refused (test)"},
      // Nothing written: the push side is never ready, the wait ends with the tunnel.
      {"closed before anything was written", false, Then::kCallerCloses,
       "io: read/write on closed pipe"},
      {"the caller gives up first", false, Then::kCallerGivesUp, "context canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OverStreamTunnel(
        [&](asio::io_context& ioc, EchoTunnelServer& server, conn::ConnPtr tunnel) -> Task<void> {
          if (c.then == Then::kServerGone) server.dead = true;
          auto layered = std::make_shared<OverTunnel>(tunnel);
          if (c.writes) {
            static const uint8_t kByte[] = {'x'};
            auto w = co_await layered->Write(kByte);
            EXPECT_FALSE(w.err);
          }
          auto [ctx, cancel] =
              common::cancel::Context::WithCancel(common::cancel::Context::Background());
          // The caller acts after 50 ms; in the other cases a wait that never ends fails at 5 s.
          const bool acts = c.then == Then::kCallerCloses || c.then == Then::kCallerGivesUp;
          asio::steady_timer later(ioc, acts ? 50ms : 5s);
          later.async_wait([&, cancel = cancel](boost::system::error_code ec) {
            if (ec) return;
            if (c.then == Then::kCallerCloses) {
              tunnel->Close();
            } else {
              cancel();
            }
          });
          Error waited = co_await obfs::httpmask::WaitTunnelReady(ctx, *layered);
          later.cancel();
          if (*c.error) {
            EXPECT_NE(waited.text().find(c.error), std::string::npos) << waited.text();
          } else {
            EXPECT_FALSE(waited) << waited.text();
          }
          // Ready once means ready for good.
          if (!waited) {
            Error again = co_await obfs::httpmask::WaitTunnelReady(ctx, *layered);
            EXPECT_FALSE(again);
          }
        });
  }
}

// A connection that is no HTTP tunnel is ready at once.
TEST(HttpTunnelClientTest, ReadinessOfAnythingElseIsImmediate) {
  asio::io_context ioc;
  conn::RunTask(ioc, [&]() -> Task<void> {
    auto ends = common::net::deadline::Pipe(ioc.get_executor());
    auto layered = std::make_shared<OverTunnel>(ends.first);
    Error waited = co_await obfs::httpmask::WaitTunnelReady(nullptr, *layered);
    EXPECT_FALSE(waited);
  }());
}

// A multiplexed session over a tunnel starts once the tunnel carries traffic; a tunnel that
// gives up first fails the start with its reason.
TEST(HttpTunnelClientTest, MultiplexStartWaitsForTheTunnel) {
  struct Case {
    const char* name;
    bool server_gone;
    const char* error;
  };
  const Case cases[] = {
      {"healthy", false, ""},
      {"server gone", true, "connection refused (test)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OverStreamTunnel(
        [&](asio::io_context& ioc, EchoTunnelServer& server, conn::ConnPtr tunnel) -> Task<void> {
          server.dead = c.server_gone;
          auto [bound, stop] = common::cancel::Context::WithDeadline(
              common::cancel::Context::Background(), ioc.get_executor(), conn::Clock::now() + 5s);
          auto client = co_await MultiplexClient::Start(bound, tunnel);
          stop();
          const std::string got = client ? std::string() : client.error().text();
          if (*c.error) {
            EXPECT_TRUE(got.starts_with("warm mux tunnel failed: ")) << got;
            EXPECT_NE(got.find(c.error), std::string::npos) << got;
          } else {
            EXPECT_EQ(got, "");
          }
          if (client) (*client)->Close();
        });
  }
}

// Counts what the tunnels do to their transport.
class CountingTransport final : public xhttp::HttpTransport {
 public:
  explicit CountingTransport(xhttp::HttpTransportPtr inner) : inner_(std::move(inner)) {}
  Task<Result<xhttp::ExchangePtr>> Open(xhttp::Request req) override {
    return inner_->Open(std::move(req));
  }
  void Close() override {
    ++closes;
    inner_->Close();
  }
  void CloseIdleConnections() override {
    ++idle_closes;
    inner_->CloseIdleConnections();
  }
  int closes = 0;
  int idle_closes = 0;

 private:
  xhttp::HttpTransportPtr inner_;
};

Task<void> SleepFor(conn::Clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Two tunnels one after the other: over a shared client, closing the first leaves the client
// to the second, and dropping the kept connections leaves the second's requests alone; a
// one-shot tunnel closes its own transport when it closes.
TEST(HttpTunnelClientTest, ASharedClientOutlivesItsTunnels) {
  struct Case {
    const char* name;
    bool shared;
  };
  for (const Case& c : {Case{"shared", true}, Case{"one-shot", false}}) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    EchoTunnelServer server("stream", {});
    conn::RunTask(ioc, [&]() -> Task<void> {
      auto counting = std::make_shared<CountingTransport>(server.Transport());
      auto client = std::make_shared<TunnelClient>(ioc.get_executor(), counting, nullptr, nullptr);
      std::vector<std::shared_ptr<CountingTransport>> own;
      auto dial = [&]() -> Task<Result<conn::ConnPtr>> {
        TunnelClientOptions options{.mode = "stream", .host = "h"};
        if (c.shared) return client->DialTunnel(std::move(options));
        own.push_back(std::make_shared<CountingTransport>(server.Transport()));
        return DialHttpTunnel(own.back(), std::move(options));
      };
      auto first = co_await dial();
      EXPECT_TRUE(first);
      if (!first) co_return;
      auto echoed = co_await EchoThrough(*first, "first");
      EXPECT_EQ(echoed.got, "first");
      (*first)->Close();
      // The close request is answered.
      co_await SleepFor(100ms);
      auto second = co_await dial();
      EXPECT_TRUE(second);
      if (!second) co_return;
      if (c.shared) {
        EXPECT_EQ(counting->closes, 0);
        client->CloseIdleConnections();
        co_await SleepFor(10ms);
        EXPECT_EQ(counting->idle_closes, 1);
      } else {
        EXPECT_EQ(own.front()->closes, 1);
      }
      auto again = co_await EchoThrough(*second, "second");
      EXPECT_EQ(again.got, "second");
      EXPECT_TRUE(Is(again.end, conn::kEOF)) << again.end.text();
      (*second)->Close();
      co_await SleepFor(100ms);
      EXPECT_EQ(counting->closes, 0);
      if (!c.shared) {
        EXPECT_EQ(own.back()->closes, 1);
      }
      server.Stop();
    }());
  }
}

}  // namespace
}  // namespace tarsel::transport::sudoku
