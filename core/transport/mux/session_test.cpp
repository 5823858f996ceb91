/*
 * Checks multiplexed sessions at three levels: frames handed straight to a FrameReader, Session
 * pairs joined by a TCP pair, and the client with ServeCarrier over a loopback listener. The
 * stream tests share one path: OneRoundTrip makes seeded bytes, RoundTrip writes and reads them at
 * once, Echo sends them back from the far side, and a shared Progress counts the results. The last
 * round trip to end calls `finish`, which closes the sessions or the client so that the loops
 * waiting on them can end; `expected` and `finish` must therefore be set before the first stream
 * starts.
 */
#include "transport/mux/session.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <random>

#include "common/net/conn/run_for_test.h"
#include "transport/mux/client.h"
#include "transport/mux/frame.h"
#include "transport/mux/server.h"
#include "transport/socks5/read_addr.h"

namespace tarsel::transport::mux {
namespace {

namespace asio = boost::asio;
using conn::IoResult;

// The same size and seed give the same bytes, so a test can call this again for the expected value
// instead of keeping a copy. minstd_rand turns a zero seed into 1, so seeds 0 and 1 give equal
// bytes.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  std::minstd_rand rng(seed);
  for (auto& b : out)
    b = static_cast<uint8_t>(rng());
  return out;
}

// Echoes every byte of the stream back until its end, then ends its side.
Task<void> Echo(conn::ConnPtr s) {
  std::vector<uint8_t> buf(7000);  // not a frame multiple: reads split frames
  for (;;) {
    IoResult r = co_await s->Read(buf);
    // Bytes are echoed before the error is looked at, since one read may bring both.
    if (r.n > 0) {
      IoResult w = co_await s->Write(std::span(buf.data(), r.n));
      if (w.err) break;
    }
    if (r.err) break;
  }
  // Ends the sending side alone: the client may still be reading the last echoed bytes.
  s->CloseWrite();
}

// Accept fails once the session ended, and that is the way out of this loop. Each stream gets its
// own coroutine, so one that is slow to echo does not hold up the next Accept.
Task<void> ServeEcho(std::shared_ptr<Session> server) {
  for (;;) {
    auto s = co_await server->Accept();
    if (!s) co_return;
    asio::co_spawn(server->get_executor(), Echo(*s), asio::detached);
  }
}

// Writes `data` on the stream and reads back as many bytes; true when they match.
Task<bool> RoundTrip(conn::ConnPtr s, std::vector<uint8_t> data) {
  // Captures nothing and takes its arguments by value, so the coroutine frame owns the stream
  // pointer and its own copy of the bytes; RoundTrip still needs its copy for the comparison.
  auto writer = [](conn::ConnPtr s, std::vector<uint8_t> data) -> Task<void> {
    (void)co_await s->Write(data);
    s->CloseWrite();
  };
  auto ex = co_await asio::this_coro::executor;
  // Writing has to run beside the reading below. With 1 MiB to send through a 64 KiB window, the
  // echo would stall once nobody reads it, the far side would stop reading in turn, and a write
  // awaited here would never return.
  asio::co_spawn(ex, writer(s, data), asio::detached);
  std::vector<uint8_t> got(data.size());
  Error err = co_await socks5::ReadFull(*s, got);
  s->Close();
  co_return !err && got == data;
}

// What concurrent test streams share; each reports when it ends, the last one closes.
struct Progress {
  // `done` counts every ended round trip and `ok` just the matching ones, so a mismatch still
  // leads to `finish` and shows up as a low `ok` instead of a hang.
  int ok = 0;
  int done = 0;
  int expected = 0;
  std::function<void()> finish;
};

// A free function: a lambda coroutine would point into a closure that dies before it ends.
Task<void> OneRoundTrip(std::shared_ptr<Progress> progress, conn::ConnPtr s, size_t size,
                        uint32_t seed) {
  std::vector<uint8_t> data = Pattern(size, seed);
  bool same = co_await RoundTrip(s, std::move(data));
  if (same) ++progress->ok;
  // Compares after counting itself: with 8 expected, the eighth stream to end, whichever it is,
  // sees 8 == 8 and closes.
  if (++progress->done == progress->expected) progress->finish();
}

// `window` becomes the session's `stream_window`, which SessionConfig applies to smux v2 and
// yamux; the Sudoku case passes 0 for that reason.
struct FramingCase {
  const char* name;
  Framing framing;
  uint32_t window;
};

// Parameterized tests run under the name Framings/SessionTest, so the plain TEST(SessionTest, ...)
// further down is a suite of its own and takes no parameter.
class SessionTest : public ::testing::TestWithParam<FramingCase> {};

// Many streams at once, each carrying more than its window both ways through a small
// session buffer: flow control and the session bound must let every byte through unchanged.
TEST_P(SessionTest, ConcurrentStreamsCarryBytesExactly) {
  asio::io_context ioc;
  SessionConfig config;
  config.framing = GetParam().framing;
  config.stream_window = GetParam().window;
  // Eight streams of 1 MiB bring 8 MiB to each side, sixteen times this bound. At 256 KiB per
  // stream the windows add up to 2 MiB, so there the session bound can be hit before the windows
  // are.
  config.session_buffer = 512u << 10;
  auto progress = std::make_shared<Progress>();
  progress->expected = 8;
  conn::RunTask(ioc, [&]() -> Task<void> {
    auto pair = co_await conn::TcpPair();
    auto client = Session::Start(Session::Role::kClient, pair.first, config);
    auto server = Session::Start(Session::Role::kServer, pair.second, config);
    // Holds both sessions by shared pointer, as the task below returns once the streams are
    // opened, well before they finish.
    progress->finish = [client, server] {
      client->Close();
      server->Close();
    };
    asio::co_spawn(ioc, ServeEcho(server), asio::detached);
    for (int i = 0; i < progress->expected; ++i) {
      auto stream = co_await client->Open();
      EXPECT_TRUE(stream.ok());
      // Leaves by co_return because gtest's ASSERT macros contain a plain `return`, which a
      // coroutine may not have.
      if (!stream) co_return;
      asio::co_spawn(ioc, OneRoundTrip(progress, *stream, 1u << 20, i), asio::detached);
    }
  }());
  EXPECT_EQ(progress->ok, 8);
}

// The lambda at the end names each case after its `name` field; gtest takes letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(Framings, SessionTest,
                         ::testing::Values(FramingCase{"smux1", Framing::kSmuxV1, 65536},
                                           FramingCase{"smux2", Framing::kSmuxV2, 65536},
                                           // Past the 256 KiB a smux v2 peer starts from.
                                           FramingCase{"smux2_window_2m", Framing::kSmuxV2,
                                                       2u << 20},
                                           FramingCase{"yamux", Framing::kYamux, 256u << 10},
                                           FramingCase{"sudoku", Framing::kSudoku, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A frame split at every possible point still comes out whole, for each framing.
TEST(FrameReaderTest, FramesCutAnywhereAreReassembled) {
  for (Framing f : {Framing::kSmuxV1, Framing::kSmuxV2, Framing::kYamux, Framing::kSudoku}) {
    std::vector<uint8_t> wire = EncodeOpen(f, 3);
    auto data = EncodeData(f, 3, Pattern(100, 1));
    wire.insert(wire.end(), data.begin(), data.end());
    auto fin = EncodeFin(f, 3);
    wire.insert(wire.end(), fin.begin(), fin.end());
    // Runs from 0 to the full size inclusive, so the wire also arrives wholly in the second or
    // wholly in the first piece. For Sudoku that is 9 + 109 + 9 = 127 bytes and 128 cuts.
    for (size_t cut = 0; cut <= wire.size(); ++cut) {
      FrameReader reader(f, 32768);
      std::vector<Frame> frames;
      // Drained before the rest is fed, so the reader has to keep an unfinished header or payload
      // across calls to Next.
      reader.Feed(std::span(wire).first(cut));
      while (auto fr = reader.Next())
        frames.push_back(*fr);
      reader.Feed(std::span(wire).subspan(cut));
      while (auto fr = reader.Next())
        frames.push_back(*fr);
      // An ASSERT, because the lines below index three frames.
      ASSERT_EQ(frames.size(), 3u) << "cut " << cut;
      EXPECT_EQ(frames[0].kind, Frame::Kind::kOpen);
      EXPECT_EQ(frames[1].kind, Frame::Kind::kData);
      EXPECT_EQ(frames[1].payload, Pattern(100, 1));
      // yamux ends a stream with a FIN flag on a window frame.
      EXPECT_TRUE(frames[2].kind == Frame::Kind::kFin || frames[2].fin);
      EXPECT_EQ(frames[2].stream, 3u);
    }
  }
}

// A broken frame must give no frame and also a reason; without the second check, a reader merely
// waiting for more bytes would pass. The oversize cases carry a header alone, so the length has to
// be refused before its payload comes: smux 0xffff is 65535 and yamux 0x10000000 is 268435456,
// both over the 32768 given below.
TEST(FrameReaderTest, RefusesBrokenFrames) {
  struct Case {
    const char* name;
    Framing framing;
    std::vector<uint8_t> wire;
  };
  const std::vector<Case> cases = {
      {"smux wrong version", Framing::kSmuxV1, {2, 0, 0, 0, 1, 0, 0, 0}},
      {"smux unknown command", Framing::kSmuxV1, {1, 9, 0, 0, 1, 0, 0, 0}},
      {"smux v1 update", Framing::kSmuxV1, {1, 4, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"smux oversize", Framing::kSmuxV1, {1, 2, 0xff, 0xff, 1, 0, 0, 0}},
      {"yamux version", Framing::kYamux, {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"yamux type", Framing::kYamux, {0, 7, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"yamux oversize", Framing::kYamux, {0, 0, 0, 0, 0, 0, 0, 1, 0x10, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    FrameReader reader(c.framing, 32768);
    reader.Feed(c.wire);
    EXPECT_FALSE(reader.Next().has_value()) << c.name;
    EXPECT_FALSE(reader.Failed().empty()) << c.name;
  }
}

// Keep-alive: a carrier whose peer answers nothing is closed once the time-out passed, while
// two sessions that both keep alive stay open through many intervals.
TEST(SessionTest, KeepAliveClosesOnlySilentCarriers) {
  for (Framing framing : {Framing::kSmuxV1, Framing::kYamux}) {
    asio::io_context ioc;
    SessionConfig config;
    config.framing = framing;
    // With a ping every 20 ms and a time-out of 150 ms, the 400 ms wait below spans about 20
    // intervals and more than two time-outs, which leaves slack for a slow machine.
    config.keepalive_interval = std::chrono::milliseconds(20);
    config.keepalive_timeout = std::chrono::milliseconds(150);
    bool silent_closed = false;
    bool live_open = false;
    conn::RunTask(ioc, [&]() -> Task<void> {
      auto silent = co_await conn::TcpPair();
      // No session runs on the other end, so the pings are read but never answered.
      auto lonely = Session::Start(Session::Role::kClient, silent.first, config);
      auto live = co_await conn::TcpPair();
      auto client = Session::Start(Session::Role::kClient, live.first, config);
      auto server = Session::Start(Session::Role::kServer, live.second, config);
      // The silent peer must still read, so the pings do not fill its socket.
      auto sink = [](conn::ConnPtr c) -> Task<void> {
        std::vector<uint8_t> buf(4096);
        for (;;) {
          IoResult r = co_await c->Read(buf);
          if (r.err) co_return;
        }
      };
      asio::co_spawn(ioc, sink(silent.second), asio::detached);
      asio::steady_timer wait(ioc, std::chrono::milliseconds(400));
      co_await wait.async_wait(asio::use_awaitable);
      // Read before the Close calls below, which would make every session report closed.
      silent_closed = lonely->Closed();
      live_open = !client->Closed() && !server->Closed();
      silent.second->Close();
      client->Close();
      server->Close();
    }());
    EXPECT_TRUE(silent_closed) << int(framing);
    EXPECT_TRUE(live_open) << int(framing);
  }
}

// `padding` goes to both the client's options and the server's, so the two sides agree in these
// cases.
struct CarrierCase {
  const char* name;
  Protocol protocol;
  bool padding;
};

class CarrierTest : public ::testing::TestWithParam<CarrierCase> {};

// The whole convention: the client's session request (with or without padding), stream
// requests with their destinations, and 20 concurrent streams that share one carrier.
TEST_P(CarrierTest, TwentyStreamsShareOneCarrier) {
  asio::io_context ioc;
  int carriers = 0;
  auto progress = std::make_shared<Progress>();
  progress->expected = 20;
  std::vector<std::string> destinations;
  // Port 0 lets the system pick a free one; the dialer takes it from `endpoint`.
  asio::ip::tcp::acceptor acceptor(ioc, {asio::ip::address_v4::loopback(), 0});
  const auto endpoint = acceptor.local_endpoint();
  InnerHandlers handlers;
  handlers.stream = [&](conn::ConnPtr s, socks5::Addr dest) {
    destinations.push_back(dest.String());
    asio::co_spawn(ioc, Echo(s), asio::detached);
  };
  handlers.packet = [](conn::PacketConnPtr pc, socks5::Addr) { pc->Close(); };
  // The closure is a named local, so the references it captures outlive the coroutine's run on
  // `ioc`. Closing the acceptor makes the pending accept complete with an error, which as_tuple
  // gives as a value instead of throwing, and the loop ends.
  auto accept = [&]() -> Task<void> {
    for (;;) {
      auto accepted = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (std::get<0>(accepted)) co_return;
      ++carriers;
      auto c = std::make_shared<conn::TcpConn>(std::move(std::get<1>(accepted)));
      asio::co_spawn(ioc, ServeCarrier(c, {GetParam().padding}, handlers), asio::detached);
    }
  };
  asio::co_spawn(ioc, accept(), asio::detached);

  ClientOptions options;
  options.protocol = GetParam().protocol;
  options.padding = GetParam().padding;
  // A single connection makes the 20 streams share a carrier; `carriers`, counted at the listener,
  // proves it.
  options.max_connections = 1;
  options.dial = [&]() -> Task<Result<conn::ConnPtr>> {
    asio::ip::tcp::socket sock(ioc);
    auto connected = co_await sock.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(connected)) co_return conn::FromErrorCode(std::get<0>(connected));
    co_return conn::ConnPtr(std::make_shared<conn::TcpConn>(std::move(sock)));
  };
  conn::RunTask(ioc, [&]() -> Task<void> {
    auto client = Client::New(options);
    EXPECT_TRUE(client.ok());
    if (!client) co_return;
    progress->finish = [c = *client, &acceptor] {
      c->Reset();
      acceptor.close();
    };
    for (int i = 0; i < progress->expected; ++i) {
      auto dest = socks5::ParseAddr("example.test:" + std::to_string(1000 + i));
      auto s = co_await (*client)->DialStream(*dest);
      EXPECT_TRUE(s.ok());
      if (!s) co_return;
      asio::co_spawn(ioc, OneRoundTrip(progress, *s, 200000, i), asio::detached);
    }
  }());
  EXPECT_EQ(progress->ok, 20);
  EXPECT_EQ(carriers, 1);
  ASSERT_EQ(destinations.size(), 20u);
  // Streams may reach the server in a different order than they were dialed. Ports 1000 to 1019
  // have four digits each, so sorting as text puts 1000 first.
  std::sort(destinations.begin(), destinations.end());
  EXPECT_EQ(destinations.front(), "example.test:1000");
}

INSTANTIATE_TEST_SUITE_P(Protocols, CarrierTest,
                         ::testing::Values(CarrierCase{"smux", Protocol::kSmux, false},
                                           CarrierCase{"smux_padded", Protocol::kSmux, true},
                                           CarrierCase{"yamux", Protocol::kYamux, false},
                                           CarrierCase{"yamux_padded", Protocol::kYamux, true},
                                           CarrierCase{"h2mux", Protocol::kH2mux, false},
                                           CarrierCase{"h2mux_padded", Protocol::kH2mux, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that requires padding refuses an unpadded client before any stream is served.
TEST(CarrierTest, RequiredPaddingRefusesUnpaddedSessions) {
  asio::io_context ioc;
  Error err = conn::RunTask(ioc, [&]() -> Task<Error> {
    auto pair = co_await conn::TcpPair();
    // Sends just the session request by hand, with no client behind it. The default handlers
    // suffice since the refusal comes before a stream could reach them.
    co_await pair.first->Write(EncodeSessionRequest({Protocol::kSmux, false}));
    InnerHandlers none;
    Error e = co_await ServeCarrier(pair.second, {true}, none);
    co_return e;
  }());
  EXPECT_EQ(err.text(), "non-padded connection rejected");
}

TEST(ProtocolTest, NamesAndTheDefault) {
  EXPECT_EQ(*ParseProtocol("smux"), Protocol::kSmux);
  EXPECT_EQ(*ParseProtocol("yamux"), Protocol::kYamux);
  EXPECT_EQ(*ParseProtocol(""), Protocol::kH2mux);
  EXPECT_EQ(ParseProtocol("quic").error().text(), "unknown protocol: quic");
}

}  // namespace
}  // namespace tarsel::transport::mux
