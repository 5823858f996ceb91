#include "transport/anytls/session/session.h"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "transport/anytls/session/client.h"
#include "transport/anytls/session/frame.h"
#include "transport/anytls/session/recording_conn_for_test.h"
#include "transport/anytls/util/string_map.h"

namespace tarsel::transport::anytls::session {
namespace {

namespace asio = boost::asio;
using conn::IoResult;

ClientOptions Options(bool disable_reuse, int min_idle = 0,
                      std::chrono::milliseconds idle_timeout = {}) {
  ClientOptions o;
  o.disable_reuse = disable_reuse;
  o.min_idle_session = min_idle;
  o.idle_session_timeout = idle_timeout;
  return o;
}

using StreamHandler = std::function<Task<void>(StreamPtr)>;

Task<void> Echo(StreamPtr s) {
  std::vector<uint8_t> buf(4096);
  for (;;) {
    IoResult r = co_await s->Read(buf);
    if (r.err) break;
    IoResult w = co_await s->Write(std::span(buf).first(r.n));
    if (w.err) break;
  }
  s->Close();
}

Task<void> Sleep(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

Task<void> RunHandler(StreamHandler handler, StreamPtr s) {
  co_await handler(std::move(s));
}

// A client pool whose every dial makes a loopback pair with a server session on its far end.
struct Peers {
  std::shared_ptr<padding::Scheme> server_padding = std::make_shared<padding::Scheme>();
  std::shared_ptr<padding::Scheme> client_padding = std::make_shared<padding::Scheme>();
  StreamHandler handler = Echo;
  int dials = 0;
  std::vector<std::shared_ptr<Session>> servers;
  // Sizes of the client's carrier writes, per session.
  std::vector<std::shared_ptr<std::vector<size_t>>> writes;

  std::shared_ptr<Client> NewClient(ClientOptions options = {}) {
    options.padding = client_padding;
    DialOutFunc dial = [this](context::ContextPtr) -> Task<Result<conn::ConnPtr>> {
      ++dials;
      auto pair = co_await conn::TcpPair();
      SessionOptions so;
      so.padding = server_padding;
      StreamHandler h = handler;
      so.on_new_stream = [h](StreamPtr s) {
        asio::co_spawn(s->get_executor(), RunHandler(h, s), asio::detached);
      };
      auto server = std::make_shared<Session>(pair.second, std::move(so));
      server->Start();
      servers.push_back(server);
      writes.push_back(std::make_shared<std::vector<size_t>>());
      co_return conn::ConnPtr(std::make_shared<testing::RecordingConn>(pair.first, writes.back()));
    };
    return std::make_shared<Client>(std::move(dial), std::move(options));
  }
  void CloseServers() {
    for (auto& s : servers)
      s->Close();
  }
};

// Writes `text` and reads the same number of bytes back.
Task<std::string> RoundTrip(conn::Conn& c, std::string text) {
  IoResult w = co_await c.Write(conn::Bytes(text));
  if (w.err) co_return "write: " + w.err.text();
  std::string got;
  std::vector<uint8_t> buf(4096);
  c.SetReadDeadline(conn::Clock::now() + std::chrono::seconds(5));
  while (got.size() < text.size()) {
    IoResult r = co_await c.Read(buf);
    got += conn::Text(std::span(buf).first(r.n));
    if (r.err) co_return got + " read: " + r.err.text();
  }
  co_return got;
}

TEST(AnyTLSSession, StreamsRoundTripAndReuseTheIdleSession) {
  asio::io_context ioc;
  Peers peers;
  auto client = peers.NewClient();
  conn::RunTask(ioc, [&]() -> Task<void> {
    for (int i = 0; i < 3; ++i) {
      auto s = co_await client->CreateStream(nullptr);
      EXPECT_TRUE(s.ok()) << s.error().text();
      if (!s) co_return;
      const std::string text = "hello " + std::to_string(i);
      EXPECT_EQ(co_await RoundTrip(**s, text), text);
      (*s)->Close();
      co_await Sleep(std::chrono::milliseconds(20));
      EXPECT_EQ(client->NumIdleSessions(), 1u);
    }
    // A large write is cut into frames and comes back whole.
    auto s = co_await client->CreateStream(nullptr);
    if (!s) co_return;
    std::string big(200000, 'x');
    for (size_t i = 0; i < big.size(); ++i)
      big[i] = static_cast<char>('a' + i % 26);
    EXPECT_TRUE(co_await RoundTrip(**s, big) == big);
    (*s)->Close();
    client->Close();
    peers.CloseServers();
  }());
  EXPECT_EQ(peers.dials, 1);
}

TEST(AnyTLSSession, DisabledReuseDialsPerStreamAndClosesWithIt) {
  asio::io_context ioc;
  Peers peers;
  auto client = peers.NewClient(Options(true));
  conn::RunTask(ioc, [&]() -> Task<void> {
    for (int i = 0; i < 2; ++i) {
      auto s = co_await client->CreateStream(nullptr);
      if (!s) co_return;
      EXPECT_EQ(co_await RoundTrip(**s, "x"), "x");
      (*s)->Close();
      co_await Sleep(std::chrono::milliseconds(20));
      EXPECT_EQ(client->NumSessions(), 0u);
      EXPECT_EQ(client->NumIdleSessions(), 0u);
    }
    client->Close();
    peers.CloseServers();
  }());
  EXPECT_EQ(peers.dials, 2);
}

// After the peer's FIN a reader gets what came before it and then the end of input.
TEST(AnyTLSSession, PeerFinReadsAsEndOfInput) {
  asio::io_context ioc;
  Peers peers;
  peers.handler = [](StreamPtr s) -> Task<void> {
    std::vector<uint8_t> buf(64);
    co_await s->Read(buf);
    const std::string bye = "bye";
    co_await s->Write(conn::Bytes(bye));
    s->Close();
  };
  auto client = peers.NewClient();
  conn::RunTask(ioc, [&]() -> Task<void> {
    auto s = co_await client->CreateStream(nullptr);
    if (!s) co_return;
    const std::string hi = "hi";
    co_await (*s)->Write(conn::Bytes(hi));
    std::string got;
    std::vector<uint8_t> buf(64);
    Error end;
    (*s)->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(5));
    for (;;) {
      IoResult r = co_await (*s)->Read(buf);
      got += conn::Text(std::span(buf).first(r.n));
      if (r.err) {
        end = r.err;
        break;
      }
    }
    EXPECT_EQ(got, "bye");
    EXPECT_TRUE(Is(end, conn::kEOF)) << end.text();
    IoResult w = co_await (*s)->Write(conn::Bytes(hi));
    EXPECT_TRUE(w.err);
    client->Close();
    peers.CloseServers();
  }());
}

// A version 2 server reports a failed open with its reason; the client's stream ends with it.
TEST(AnyTLSSession, FailedOpenReportClosesTheStream) {
  asio::io_context ioc;
  Peers peers;
  peers.handler = [](StreamPtr s) -> Task<void> {
    co_await s->HandshakeFailure(Error::New("no route"));
    // Only the first report counts.
    co_await s->HandshakeSuccess();
  };
  auto client = peers.NewClient();
  conn::RunTask(ioc, [&]() -> Task<void> {
    auto s = co_await client->CreateStream(nullptr);
    if (!s) co_return;
    // Settings and SYN leave with the stream's first data.
    const std::string destination = "dest";
    co_await (*s)->Write(conn::Bytes(destination));
    std::vector<uint8_t> buf(64);
    (*s)->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(5));
    IoResult r = co_await (*s)->Read(buf);
    EXPECT_EQ(r.err.text(), "remote: no route");
    client->Close();
    peers.CloseServers();
  }());
}

// A version 2 server that leaves an open unacknowledged makes the client give the session up
// (from the second stream on: the first is sent before the server's version is known); one
// that acknowledges keeps it.
TEST(AnyTLSSession, UnacknowledgedOpenClosesTheSession) {
  for (bool acknowledge : {false, true}) {
    SCOPED_TRACE(acknowledge ? "acknowledged" : "silent");
    asio::io_context ioc;
    Peers peers;
    peers.handler = [acknowledge](StreamPtr s) -> Task<void> {
      std::vector<uint8_t> buf(64);
      co_await s->Read(buf);
      if (acknowledge) co_await s->HandshakeSuccess();
      co_await Sleep(std::chrono::milliseconds(500));
      s->Close();
    };
    ClientOptions options;
    options.syn_ack_timeout = std::chrono::milliseconds(150);
    auto client = peers.NewClient(options);
    conn::RunTask(ioc, [&]() -> Task<void> {
      std::vector<conn::ConnPtr> streams;
      for (int i = 0; i < 2; ++i) {
        auto s = co_await client->CreateStream(nullptr);
        if (!s) co_return;
        const std::string destination = "dest";
        co_await (*s)->Write(conn::Bytes(destination));
        streams.push_back(*s);
        // The server's settings arrive before the second open, which reuses the session.
        co_await Sleep(std::chrono::milliseconds(50));
        if (i == 0) (*s)->Close();
        co_await Sleep(std::chrono::milliseconds(20));
      }
      co_await Sleep(std::chrono::milliseconds(300));
      EXPECT_EQ(client->NumSessions(), acknowledge ? 1u : 0u);
      std::vector<uint8_t> buf(8);
      streams[1]->SetReadDeadline(conn::Clock::now() + std::chrono::milliseconds(10));
      IoResult r = co_await streams[1]->Read(buf);
      EXPECT_EQ(Is(r.err, conn::kClosed), !acknowledge) << r.err.text();
      client->Close();
      peers.CloseServers();
    }());
  }
}

// The first write carries settings, SYN and the first data together, padded to line 1; later
// writes follow their lines until "stop", then go out as they are.
TEST(AnyTLSSession, FirstWritesFollowThePaddingScheme) {
  struct Case {
    std::string name;
    std::string scheme;
    size_t second_payload;  // data bytes of the second write: a PSH frame 7 bytes longer
    std::vector<size_t> second_writes;
  };
  const Case cases[] = {
      {"gap below 8 stays unpadded", "stop=3\n1=100-400\n2=45-45", 33, {40}},
      {"gap of 8 gets a one-byte waste frame", "stop=3\n1=100-400\n2=48-48", 33, {48}},
      {"check mark with nothing left stops", "stop=3\n1=100-400\n2=40-40,c,500-501", 33, {40}},
      {"check mark with data left goes on", "stop=3\n1=100-400\n2=10-10,c,500-501", 33, {10, 500}},
      {"no data for a size is a waste frame", "stop=3\n1=100-400\n2=9-9,500-501", 2, {9, 507}},
      {"cut at a size, rest unpadded", "stop=3\n1=100-400\n2=5-5", 33, {5, 35}},
      {"past stop nothing is padded", "stop=2\n1=100-400\n2=500-501", 33, {40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    Peers peers;
    ASSERT_TRUE(peers.client_padding->UpdatePaddingScheme(c.scheme));
    ASSERT_TRUE(peers.server_padding->UpdatePaddingScheme(c.scheme));
    auto client = peers.NewClient();
    conn::RunTask(ioc, [&]() -> Task<void> {
      auto s = co_await client->CreateStream(nullptr);
      if (!s) co_return;
      const std::string first = "dest";
      co_await (*s)->Write(conn::Bytes(first));
      const std::string second(c.second_payload, 'p');
      co_await (*s)->Write(conn::Bytes(second));
      std::string got;
      std::vector<uint8_t> buf(256);
      while (got.size() < first.size() + second.size()) {
        IoResult r = co_await (*s)->Read(buf);
        got += conn::Text(std::span(buf).first(r.n));
        if (r.err) break;
      }
      EXPECT_EQ(got, first + second) << "the server must read through the padding";
      client->Close();
      peers.CloseServers();
    }());
    ASSERT_EQ(peers.writes.size(), 1u);
    const auto& w = *peers.writes[0];
    ASSERT_GE(w.size(), 1 + c.second_writes.size());
    EXPECT_GE(w[0], 100u);
    EXPECT_LT(w[0], 400u);
    EXPECT_EQ(std::vector<size_t>(w.begin() + 1, w.begin() + 1 + c.second_writes.size()),
              c.second_writes);
  }
}

// Under the default scheme the first write of a session is 100 to 399 bytes.
TEST(AnyTLSSession, FirstWriteUnderTheDefaultScheme) {
  asio::io_context ioc;
  Peers peers;
  auto client = peers.NewClient();
  conn::RunTask(ioc, [&]() -> Task<void> {
    auto s = co_await client->CreateStream(nullptr);
    if (!s) co_return;
    EXPECT_EQ(co_await RoundTrip(**s, "abc"), "abc");
    client->Close();
    peers.CloseServers();
  }());
  ASSERT_FALSE(peers.writes.empty());
  ASSERT_FALSE(peers.writes[0]->empty());
  EXPECT_GE(peers.writes[0]->front(), 100u);
  EXPECT_LT(peers.writes[0]->front(), 400u);
}

// A server with another scheme sends it; the client pads after it from then on.
TEST(AnyTLSSession, ServerSchemeReplacesTheClients) {
  asio::io_context ioc;
  Peers peers;
  ASSERT_TRUE(peers.server_padding->UpdatePaddingScheme("stop=4\n0=20-20\n1=200-201"));
  auto client = peers.NewClient();
  conn::RunTask(ioc, [&]() -> Task<void> {
    auto s = co_await client->CreateStream(nullptr);
    if (!s) co_return;
    EXPECT_EQ(co_await RoundTrip(**s, "abc"), "abc");
    client->Close();
    peers.CloseServers();
  }());
  EXPECT_EQ(peers.client_padding->Load()->Md5(), peers.server_padding->Load()->Md5());
  EXPECT_EQ(peers.client_padding->Load()->AuthPaddingLength(), 20);
}

// Raw frames against a server session: SYN before settings gets an alert; a heart request is
// answered with the same id; frames for unknown streams are dropped.
TEST(AnyTLSSession, ServerAnswersRawFrames) {
  struct Case {
    std::string name;
    std::vector<uint8_t> send;
    uint8_t want_command;
    uint32_t want_id;
  };
  std::vector<uint8_t> settings;
  AppendFrame(
      settings, kCmdSettings, 0,
      conn::Bytes(util::ToBytes(
          {{"v", "2"},
           {"padding-md5", padding::PaddingFactory::New(padding::kDefaultScheme)->Md5()}})));
  std::vector<uint8_t> syn_first;
  AppendFrame(syn_first, kCmdSyn, 1);
  std::vector<uint8_t> heart = settings;
  AppendFrame(heart, kCmdPsh, 9, conn::Bytes(std::string("dropped")));
  AppendFrame(heart, kCmdFin, 9);
  AppendFrame(heart, kCmdHeartRequest, 7);
  const Case cases[] = {
      {"SYN before settings", syn_first, kCmdAlert, 0},
      {"heart request after settings", heart, kCmdServerSettings, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    std::vector<FrameHeader> got;
    conn::RunTask(ioc, [&]() -> Task<void> {
      auto pair = co_await conn::TcpPair();
      SessionOptions so;
      so.padding = std::make_shared<padding::Scheme>();
      auto server = std::make_shared<Session>(pair.second, std::move(so));
      server->Start();
      co_await pair.first->Write(c.send);
      std::vector<uint8_t> buf(4096);
      std::vector<uint8_t> all;
      pair.first->SetReadDeadline(conn::Clock::now() + std::chrono::milliseconds(300));
      for (;;) {
        IoResult r = co_await pair.first->Read(buf);
        all.insert(all.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.n));
        if (r.err) break;
      }
      for (size_t at = 0; auto h = ParseHeader(std::span(all).subspan(at));) {
        got.push_back(*h);
        at += kHeaderSize + h->length;
        if (at > all.size()) break;
      }
      server->Close();
      pair.first->Close();
    }());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().command, c.want_command);
    if (c.want_command == kCmdServerSettings) {
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[1].command, kCmdHeartResponse);
      EXPECT_EQ(got[1].stream_id, 7u);
    }
  }
}

TEST(AnyTLSSession, CleanupKeepsTheNewestIdleSessions) {
  asio::io_context ioc;
  Peers peers;
  auto client = peers.NewClient(Options(false, 1));
  EXPECT_EQ(client->CheckInterval(), std::chrono::seconds(30));
  EXPECT_EQ(client->IdleTimeout(), std::chrono::seconds(30));
  EXPECT_EQ(peers.NewClient(Options(false, 0, std::chrono::seconds(6)))->IdleTimeout(),
            std::chrono::seconds(6));
  conn::RunTask(ioc, [&]() -> Task<void> {
    // Three sessions busy at once, then all idle.
    std::vector<conn::ConnPtr> streams;
    for (int i = 0; i < 3; ++i) {
      auto s = co_await client->CreateStream(nullptr);
      if (!s) co_return;
      streams.push_back(*s);
    }
    for (auto& s : streams)
      s->Close();
    co_await Sleep(std::chrono::milliseconds(30));
    EXPECT_EQ(client->IdleSeqs(), (std::vector<uint64_t>{3, 2, 1}));
    client->CleanupIdle(conn::Clock::now() + std::chrono::seconds(31));
    co_await Sleep(std::chrono::milliseconds(30));
    EXPECT_EQ(client->IdleSeqs(), (std::vector<uint64_t>{3}));
    EXPECT_EQ(client->NumSessions(), 1u);
    // The newest idle session is the one taken next.
    auto again = co_await client->CreateStream(nullptr);
    EXPECT_TRUE(again.ok());
    EXPECT_EQ(client->NumIdleSessions(), 0u);
    client->Close();
    co_await Sleep(std::chrono::milliseconds(30));
    EXPECT_EQ(client->NumSessions(), 0u);
    auto after = co_await client->CreateStream(nullptr);
    EXPECT_FALSE(after.ok());
    peers.CloseServers();
  }());
  EXPECT_EQ(peers.dials, 3);
}

TEST(AnyTLSFrame, LongDataBecomesSeveralFrames) {
  const std::vector<uint8_t> data(70000, 1);
  const std::vector<uint8_t> out = EncodeData(5, data);
  ASSERT_EQ(out.size(), 70000u + 14);
  auto first = ParseHeader(out);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->command, kCmdPsh);
  EXPECT_EQ(first->stream_id, 5u);
  EXPECT_EQ(first->length, 65535);
  auto second = ParseHeader(std::span(out).subspan(7 + 65535));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->length, 4465);
}

}  // namespace
}  // namespace tarsel::transport::anytls::session
