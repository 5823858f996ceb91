// Client and server over loopback TCP underlays: streams and datagrams both ways at every
// multiplexing level, handshake mode and a few traffic patterns; streams of other threads on
// one underlay; the window holding a writer back; a close waiting for queued bytes only so
// long; first segments the server refuses.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "transport/mieru/client.h"
#include "transport/mieru/server.h"
#include "transport/mieru/session.h"
#include "transport/mieru/sessions_for_test.h"
#include "transport/mieru/udp_associate.h"
#include "transport/socks5/read_addr.h"

namespace tarsel::transport::mieru {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace fixture;

// A mieru server on a loopback port whose sessions go to `serve`.
struct TestServer {
  using Serve = std::function<Task<void>(conn::ConnPtr, Request, std::string)>;
  // Port 0 lets the system pick a free port, which Port() then reads back. Accept() runs on `ioc`
  // and uses `this`, so the TestServer must outlive the last run of that context.
  TestServer(asio::io_context& ioc, ServerConfig config, Serve serve)
      : acceptor(ioc, {asio::ip::address_v4::loopback(), 0}),
        server(config),
        serve(std::move(serve)) {
    asio::co_spawn(ioc, Accept(), asio::detached);
  }
  uint16_t Port() const { return acceptor.local_endpoint().port(); }
  // Takes connections until async_accept reports an error. Tests end the loop by closing
  // `acceptor`, which completes the pending accept with an error.
  Task<void> Accept() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      ++carriers;
      CarrierHooks hooks;
      // Runs once per request, not per carrier, so with multiplexing `users` can grow longer than
      // `carriers`. The handler is spawned on the stream's own executor and calls the closure held
      // in `serve`, so handlers may use what that closure captured for as long as the TestServer
      // lives.
      hooks.on_request = [this](conn::ConnPtr stream, Request r, std::string user) {
        users.push_back(user);
        asio::co_spawn(stream->get_executor(), serve(stream, std::move(r), user), asio::detached);
      };
      // Closing the refused connection is what ends the read loop of a raw client that waits for
      // the server to hang up.
      hooks.on_refused = [this](conn::ConnPtr c) {
        ++refused;
        c->Close();
      };
      server.ServeCarrier(std::make_shared<conn::TcpConn>(std::move(s)), hooks);
    }
  }
  tcp::acceptor acceptor;
  Server server;
  Serve serve;
  int carriers = 0;
  int refused = 0;
  std::vector<std::string> users;
};

ClientConfig BobTo(uint16_t port) {
  ClientConfig c;
  c.profile_name = "test";
  c.username = "bob";
  c.password = "hunter2";
  c.ip_address = "127.0.0.1";
  c.binding.port = port;
  // The inner `c` is the dialled connection and hides the config. It is turned into a ConnPtr
  // because the client knows the dialer only by that type.
  c.stream_dialer = [](std::string host, uint16_t p) -> Task<Result<conn::ConnPtr>> {
    auto c = co_await conn::DialTcp({asio::ip::make_address(host), p});
    if (!c) co_return c.error();
    co_return conn::ConnPtr(*c);
  };
  return c;
}

TEST(MieruSessions, StreamsAndDatagramsAtEveryLevelModeAndPattern) {
  struct Case {
    const char* name;
    MultiplexingLevel level;
    HandshakeMode mode;
    int low_entropy;
    // Counts TCP connections expected for the six streams alone; the UDP association that follows
    // them is added in the check below.
    int carriers;  // for six streams at once
  };
  const std::vector<Case> cases = {
      {"off, standard", MultiplexingLevel::kOff, HandshakeMode::kStandard, 0, 6},
      {"default, default", MultiplexingLevel::kDefault, HandshakeMode::kDefault, 0, 2},
      {"low, no wait", MultiplexingLevel::kLow, HandshakeMode::kNoWait, 0, 2},
      {"middle, standard, low entropy 32", MultiplexingLevel::kMiddle, HandshakeMode::kStandard, 1,
       1},
      {"high, no wait, low entropy 56", MultiplexingLevel::kHigh, HandshakeMode::kNoWait, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    ServerConfig sc = TwoUsers();
    // The same pattern goes to server and client, so both directions send in the shape under test.
    // The rotation is set even where the mode is 0.
    TrafficPattern pattern;
    pattern.low_entropy.mode = c.low_entropy;
    pattern.low_entropy.mask_rotation = 0x30;
    sc.traffic_pattern = pattern;
    TestServer server(ioc, sc, Echo);
    Client client;
    ClientConfig cc = BobTo(server.Port());
    cc.multiplexing = c.level;
    cc.handshake_mode = c.mode;
    cc.traffic_pattern = pattern;
    // Error converts to true on failure, so ASSERT_FALSE here means that the call succeeded.
    ASSERT_FALSE(client.Store(cc));
    ASSERT_FALSE(client.Start());
    conn::RunTask(ioc, [&]() -> Task<void> {
      co_await CrossStreamsAndDatagrams(client, 6, 100000);
      // The client stops first, then closing the acceptor ends Accept(). The short sleep lets the
      // handlers that these two wake up finish before the context stops.
      client.Stop();
      server.acceptor.close();
      co_await Sleep(std::chrono::milliseconds(50));
      ioc.stop();
    }());
    // With multiplexing off the association needs a connection of its own, so the first case
    // expects 6 + 1 = 7. At the other levels it must join one that is already there: "default"
    // stays at 2.
    EXPECT_EQ(server.carriers, c.carriers + (c.level == MultiplexingLevel::kOff ? 1 : 0));
    // Seven requests: six TCP streams and one UDP association, each logged in as bob.
    EXPECT_EQ(server.users, std::vector<std::string>(7, "bob"));
    EXPECT_EQ(server.refused, 0);
  }
}

// Streams on strands of a four-thread pool share the underlay that the first of them dialled:
// their reads and writes meet the underlay's reader and writer across threads, and every byte
// comes back in order.
TEST(MieruSessions, StreamsOnOtherThreadsShareOneUnderlay) {
  // The server has a context and thread of its own, so its work does not take turns with the
  // client's four threads. The pending accept keeps run() from returning early.
  asio::io_context server_ioc;
  TestServer server(server_ioc, TwoUsers(), Echo);
  std::thread server_thread([&] { server_ioc.run(); });
  Client client;
  ClientConfig cc = BobTo(server.Port());
  cc.multiplexing = MultiplexingLevel::kHigh;
  ASSERT_FALSE(client.Store(cc));
  ASSERT_FALSE(client.Start());

  asio::io_context ioc;
  constexpr int kStreams = 8;
  // Atomic because streams on different pool threads raise these counters while the main thread
  // polls them.
  std::atomic<int> matched{0};
  std::atomic<int> finished{0};
  // The first stream dials the underlay on its strand; the others join it from strands of
  // their own once it is there.
  std::function<Task<void>(int)> stream = [&](int i) -> Task<void> {
    Result<conn::ConnPtr> s = co_await client.DialStream(Destination("tcp"));
    EXPECT_TRUE(s) << s.error().text();
    // Only stream 0 starts the others, and only after its own dial has returned. If all eight
    // dialled at once, several could find no underlay yet and the count of one carrier would
    // depend on timing.
    if (i == 0) {
      for (int j = 1; j < kStreams; ++j)
        asio::co_spawn(asio::make_strand(ioc), stream(j), asio::detached);
    }
    if (s) {
      // Length and seed differ per stream, so bytes that end up in the wrong stream cannot compare
      // equal. Stream 7 sends 3000000 + 7 * 7777 = 3054439 bytes.
      const auto data = Pattern(3000000 + static_cast<size_t>(i) * 7777, static_cast<uint8_t>(i));
      if (co_await RoundTrip(*s, data) == data) ++matched;
      (*s)->Close();
    }
    // Counted on failure too, so a failed dial shows up in `matched` without making the main
    // thread wait out its limit.
    ++finished;
  };
  asio::co_spawn(asio::make_strand(ioc), stream(0), asio::detached);
  std::vector<std::thread> pool;
  // The threads start after stream 0 is spawned: run() returns at once on a context that has no
  // work.
  for (int i = 0; i < 4; ++i)
    pool.emplace_back([&] { ioc.run(); });
  // At most 6000 rounds of 10 ms, so a stuck stream fails the test after about 60 s instead of
  // hanging it.
  for (int waited = 0; finished < kStreams && waited < 6000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(finished, kStreams) << "streams still waiting after 60 s";
  EXPECT_EQ(matched, kStreams);
  client.Stop();
  ioc.stop();
  // The coroutines refer to `stream`, the counters and the client on this stack, so no pool thread
  // may still be running when the test returns.
  for (auto& t : pool)
    t.join();
  asio::post(server_ioc, [&] { server.acceptor.close(); });
  server_ioc.stop();
  // Joined before `server.carriers` is read, as that is a plain int written on the server thread.
  server_thread.join();
  EXPECT_EQ(server.carriers, 1) << "the streams did not share one underlay";
}

TEST(MieruSessions, TheWindowHoldsAWriterUntilThePeerReads) {
  asio::io_context ioc;
  // Set only once the coroutine has passed its early returns, so the check at the end fails if the
  // reading part was never reached.
  bool reading = false;
  std::shared_ptr<conn::Conn> held;
  TestServer server(ioc, TwoUsers(), [&](conn::ConnPtr s, Request, std::string) -> Task<void> {
    co_await WriteResponse(*s, kReplySucceeded);
    // The copy keeps the stream alive after this handler returns. Until the test reads from it,
    // nothing takes bytes out and the window stays full.
    held = s;  // read later
  });
  Client client;
  ASSERT_FALSE(client.Store(BobTo(server.Port())));
  ASSERT_FALSE(client.Start());
  // More than the window of 256 full segments plus what both sockets buffer.
  const size_t total = 40u << 20;
  conn::RunTask(ioc, [&]() -> Task<void> {
    Result<conn::ConnPtr> s = co_await client.DialStream(Destination("tcp"));
    // EXPECT with co_return stands in for ASSERT, whose plain `return` does not compile in a
    // coroutine.
    EXPECT_TRUE(s);
    if (!s) co_return;
    size_t written = 0;
    bool done = false;
    // Runs as a coroutine of its own because it is meant to get stuck, while the outer one goes on
    // to look at it and then to read. It uses `written` and `done` by reference, so the outer one
    // must outlast it.
    auto writer = [&](conn::ConnPtr s) -> Task<void> {
      const std::vector<uint8_t> block(1 << 20, 'w');
      while (written < total) {
        conn::IoResult w = co_await s->Write(block);
        written += w.n;
        if (w.err) break;
      }
      done = true;
      s->Close();
    };
    asio::co_spawn(ioc, writer(*s), asio::detached);
    // Time for the writer to fill what it can. After that it must be waiting inside a Write, with
    // fewer than all 40 blocks of 1 MiB accepted.
    co_await Sleep(std::chrono::milliseconds(500));
    EXPECT_FALSE(done) << "the writer was not held back";
    EXPECT_LT(written, total);
    EXPECT_TRUE(held);
    if (!held) co_return;
    reading = true;
    std::vector<uint8_t> buf(1 << 16);
    size_t got = 0;
    // Reads until an error, which comes once the writer has closed its end. Counting r.n before
    // looking at r.err keeps bytes that arrive together with the end. Reaching the full 41943040
    // also shows that the close dropped nothing.
    for (;;) {
      conn::IoResult r = co_await held->Read(buf);
      got += r.n;
      if (r.err) break;
    }
    EXPECT_EQ(got, total);
    EXPECT_TRUE(done);
    client.Stop();
    server.acceptor.close();
    ioc.stop();
  }());
  EXPECT_TRUE(reading);
  EXPECT_EQ(server.refused, 0);
}

// A stream closed while its written bytes wait for a peer that does not read: the close waits
// for them kCloseDrainTimeout at most, then goes without them and the peer's side ends.
TEST(MieruSessions, ACloseWaitsForQueuedBytesOnlySoLong) {
  asio::io_context ioc;
  std::shared_ptr<conn::Conn> held;
  TestServer server(ioc, TwoUsers(), [&](conn::ConnPtr s, Request, std::string) -> Task<void> {
    co_await WriteResponse(*s, kReplySucceeded);
    held = s;  // never read
  });
  Client client;
  ASSERT_FALSE(client.Store(BobTo(server.Port())));
  ASSERT_FALSE(client.Start());
  conn::RunTask(ioc, [&]() -> Task<void> {
    Result<conn::ConnPtr> s = co_await client.DialStream(Destination("tcp"));
    EXPECT_TRUE(s);
    if (!s) co_return;
    // More than the window, both sockets and the queue hold: the last write runs out of time.
    (void)(*s)->SetWriteDeadline(conn::Clock::now() + std::chrono::milliseconds(500));
    // The deadline is one point in time for all the writes together. The loop stops at the first
    // error; if all 40 blocks were taken, w.err would stay unset and the timeout check would fail.
    const std::vector<uint8_t> block(1 << 20, 'w');
    conn::IoResult w;
    for (int i = 0; i < 40 && !w.err; ++i)
      w = co_await (*s)->Write(block);
    EXPECT_EQ(w.err, conn::kTimeout);
    (*s)->Close();
    EXPECT_TRUE(held);
    if (!held) co_return;
    // A one-byte write from the server's side serves as a probe for whether the client's close has
    // gone through.
    const std::vector<uint8_t> one{1};
    co_await Sleep(std::chrono::seconds(1));
    // One second after Close() the stream must still be open, as its queued bytes are still
    // waiting.
    EXPECT_FALSE((co_await held->Write(one)).err) << "the close went before its queued bytes";
    // Together with the first second this is kCloseDrainTimeout plus 2 s after Close(), which
    // leaves a margin past the limit.
    co_await Sleep(kCloseDrainTimeout + std::chrono::seconds(1));
    EXPECT_EQ((co_await held->Write(one)).err, conn::kClosed) << "the close never went";
    client.Stop();
    server.acceptor.close();
    ioc.stop();
  }());
}

TEST(MieruSessions, TheServerRefusesFirstSegmentsItMustNotServe) {
  const int64_t now = UnixNow();
  // Builds by hand the bytes a client would send first: an open-session request carrying a
  // CONNECT. Password hash, clock and user name are parameters, so a case can spoil one of them
  // and keep the rest valid.
  auto first_segment = [](const Digest& hashed, int64_t clock, const char* user) {
    SegmentSealer sealer(SenderKey(hashed, clock), FreshNonce({}, user), {});
    Metadata m;
    m.type = ProtocolType::kOpenSessionRequest;
    m.session_id = 1;
    const auto request = EncodeRequest(kCommandConnect, *socks5::ParseAddr("example.com:80"));
    return sealer.Seal(m, request);
  };
  // Sealed once and reused, because sealing again would draw a fresh nonce and the repeat would no
  // longer be byte for byte the same.
  const auto good = first_segment(HashPassword("hunter2", "bob"), now, "bob");
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> connections;  // the bytes each connection sends in turn
    int served;
    int refused;
  };
  const std::string http =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n";
  const std::vector<Case> cases = {
      {"a valid first segment", {good}, 1, 0},
      {"a wrong password", {first_segment(HashPassword("wrong", "bob"), now, "bob")}, 0, 1},
      {"a clock 5 minutes ahead",
       {first_segment(HashPassword("hunter2", "bob"), now + 300, "bob")},
       0,
       1},
      {"a clock 5 minutes behind",
       {first_segment(HashPassword("hunter2", "bob"), now - 300, "bob")},
       0,
       1},
      {"the same first segment again", {good, good}, 1, 1},
      {"a plain HTTP request", {std::vector<uint8_t>(http.begin(), http.end())}, 0, 1},
      {"a few bytes, then the end", {std::vector<uint8_t>(10, 'x')}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    int served = 0;
    // A new server for each case. The same `good` bytes must be served in the first case and once
    // again in the repeat case, so what one server remembers must not carry over to the next.
    TestServer server(ioc, TwoUsers(), [&](conn::ConnPtr s, Request, std::string) -> Task<void> {
      ++served;
      s->Close();
      co_return;
    });
    conn::RunTask(ioc, [&]() -> Task<void> {
      for (const auto& bytes : c.connections) {
        auto dialled = co_await conn::DialTcp({asio::ip::address_v4::loopback(), server.Port()});
        EXPECT_TRUE(dialled);
        if (!dialled) co_return;
        conn::ConnPtr raw = *dialled;
        co_await raw->Write(bytes);
        // Ends only the sending direction. The server sees the end of input after these bytes,
        // which the ten-byte case depends on, while this side can still read.
        raw->CloseWrite();
        std::vector<uint8_t> buf(4096);
        // Waits until the server has dropped the connection. The next one is dialled only then, so
        // in {good, good} the first copy is dealt with before the second arrives: 1 served, 1
        // refused.
        for (;;) {
          conn::IoResult r = co_await raw->Read(buf);
          if (r.err) break;
        }
        raw->Close();
      }
      server.acceptor.close();
      co_await Sleep(std::chrono::milliseconds(20));
      ioc.stop();
    }());
    EXPECT_EQ(served, c.served);
    EXPECT_EQ(server.refused, c.refused);
  }
}

}  // namespace
}  // namespace tarsel::transport::mieru
