// Client and server ends over loopback UDP, and the listener's table of conversations.
#include "transport/mkcp/conn.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/udp_conn.h"
#include "transport/mkcp/listener.h"

namespace tarsel::transport::mkcp {
namespace {

namespace asio = boost::asio;

std::shared_ptr<conn::UdpConn> LoopbackUdp(conn::Executor ex, const char* ip = "127.0.0.1") {
  return std::make_shared<conn::UdpConn>(
      asio::ip::udp::socket(ex, {asio::ip::make_address(ip), 0}));
}

conn::Task<void> SleepMs(int ms) {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await t.async_wait(asio::use_awaitable);
}

std::vector<uint8_t> StreamBytes(size_t n, uint8_t salt) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<uint8_t>(i * 7 + i / 509 + salt);
  return v;
}

conn::Task<std::vector<uint8_t>> ReadToEnd(conn::ConnPtr c) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(8192);
  for (;;) {
    conn::IoResult r = co_await c->Read(buf);
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
    if (r.err) break;
  }
  co_return out;
}

struct ConnCase {
  const char* header;
  const char* seed;
};

class MkcpConnPair : public testing::TestWithParam<ConnCase> {};

TEST_P(MkcpConnPair, CarriesBytesBothWaysAndEndsWithTheCloseHandshake) {
  asio::io_context ioc;
  Config cfg{.Seed = GetParam().seed, .Header = GetParam().header};
  auto server_pc = LoopbackUdp(ioc.get_executor());
  auto listener = Listener::Listen(server_pc, cfg);
  ASSERT_TRUE(listener.ok());
  const std::vector<uint8_t> up = StreamBytes(300000, 1);
  const std::vector<uint8_t> down = StreamBytes(200000, 2);
  std::vector<uint8_t> got_up, got_down;
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    auto client = Conn::Dial(LoopbackUdp(ioc.get_executor()), server_pc->LocalAddr(), cfg);
    EXPECT_TRUE(client.ok());
    if (!client.ok()) co_return;
    std::shared_ptr<Conn> c = *client;
    conn::IoResult w = co_await c->Write(up);
    EXPECT_FALSE(w.err);
    Result<conn::ConnPtr> accepted = co_await (*listener)->Accept();
    EXPECT_TRUE(accepted.ok());
    if (!accepted.ok()) co_return;
    conn::ConnPtr s = *accepted;
    asio::co_spawn(
        ioc,
        [&, s]() -> conn::Task<void> {
          conn::IoResult sw = co_await s->Write(down);
          EXPECT_FALSE(sw.err);
          got_up = co_await ReadToEnd(s);
          s->Close();
        },
        asio::detached);
    std::vector<uint8_t> buf(8192);
    while (got_down.size() < down.size()) {
      conn::IoResult r = co_await c->Read(buf);
      got_down.insert(got_down.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
      if (r.err) break;
    }
    EXPECT_EQ(c->Close().text(), "");
    EXPECT_EQ(c->Close().text(), "use of closed network connection");
    conn::IoResult late = co_await c->Write(up);
    EXPECT_EQ(late.err.text(), "io: read/write on closed pipe");
    // The server ends about 4 s after the client's first terminate command; the client ends
    // on the server's terminate command or 8 s after it began terminating.
    for (int i = 0; i < 120 && (*listener)->ConversationCount() != 0; ++i)
      co_await SleepMs(50);
    EXPECT_EQ((*listener)->ConversationCount(), 0u) << "a terminated conversation leaves the table";
    EXPECT_GE(c->State(), ConnState::kTerminating);
    (*listener)->Close();
  }());
  EXPECT_TRUE(got_up == up);
  EXPECT_TRUE(got_down == down);
}

INSTANTIATE_TEST_SUITE_P(HeadersAndSeeds, MkcpConnPair,
                         testing::Values(ConnCase{"", ""}, ConnCase{"dtls", "a seed"},
                                         ConnCase{"wechat-video", ""}, ConnCase{"srtp", "s"}),
                         [](const testing::TestParamInfo<ConnCase>& info) {
                           std::string name = *info.param.header ? info.param.header : "none";
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name + (*info.param.seed ? "_seed" : "");
                         });

TEST(MkcpConn, WriteCutsSegmentsOfTheSegmentSize) {
  asio::io_context ioc;
  std::vector<std::vector<uint8_t>> sent;
  Conn::Send capture =
      [&](std::span<const std::vector<uint8_t>> datagrams) -> conn::Task<conn::IoResult> {
    sent.insert(sent.end(), datagrams.begin(), datagrams.end());
    co_return conn::IoResult{datagrams.size(), {}};
  };
  Config cfg;
  auto c = std::make_shared<Conn>(ioc.get_executor(), cfg,
                                  PacketWriter(*cfg.Security(), PacketHeader::New("")), 9,
                                  conn::Addr(), conn::Addr(), capture, nullptr);
  c->Start();
  std::vector<size_t> lengths;
  std::vector<uint32_t> numbers;
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    conn::IoResult w = co_await c->Write(StreamBytes(3000, 0));
    EXPECT_EQ(w.n, 3000u);
    co_await SleepMs(20);
    PacketReader reader(*cfg.Security(), 0);
    for (auto& d : sent)
      for (const Segment& s : reader.Read(d))
        if (const auto* data = std::get_if<DataSegment>(&s)) {
          lengths.push_back(data->payload.size());
          numbers.push_back(data->number);
        }
    c->Terminate();
  }());
  EXPECT_EQ(lengths, (std::vector<size_t>{1326, 1326, 348}));
  EXPECT_EQ(numbers, (std::vector<uint32_t>{0, 1, 2}));
}

// A flush's datagrams go to the socket together; a datagram that fails is tried 5 times in all
// and then given up, and the ones after it still go out.
struct RetryCase {
  const char* name;
  // Per call of the send function: how many datagrams go out before it fails; -1: all, no error.
  std::vector<int> calls;
  std::vector<uint32_t> first_sent;  // numbers of the data segments that went out first
};

TEST(MkcpConn, FailedDatagramWritesAreTriedFiveTimesThenGivenUp) {
  const std::vector<RetryCase> cases = {
      {"fifth try succeeds", {0, 0, 0, 0}, {0, 1, 2}},
      {"five failures give the first up", {0, 0, 0, 0, 0}, {1, 2}},
      {"a partial send starts the count again", {1, 0, 0, 0, 0}, {0, 2}},
      {"failures of two datagrams count apart", {0, 0, 1, 0, 0, 0}, {0, 1, 2}},
  };
  for (const RetryCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    asio::io_context ioc;
    Config cfg;
    PacketReader reader(*cfg.Security(), 0);
    std::vector<uint32_t> sent_numbers;
    size_t call = 0;
    Conn::Send scripted =
        [&](std::span<const std::vector<uint8_t>> datagrams) -> conn::Task<conn::IoResult> {
      const int script = call < tc.calls.size() ? tc.calls[call] : -1;
      ++call;
      const size_t n = script < 0 ? datagrams.size() : std::min<size_t>(script, datagrams.size());
      for (size_t i = 0; i < n; ++i) {
        std::vector<uint8_t> copy = datagrams[i];  // the reader opens a datagram in place
        for (const Segment& s : reader.Read(copy))
          if (const auto* data = std::get_if<DataSegment>(&s)) sent_numbers.push_back(data->number);
      }
      co_return conn::IoResult{n, script < 0 ? Error{} : Error::New("refused")};
    };
    auto c = std::make_shared<Conn>(ioc.get_executor(), cfg,
                                    PacketWriter(*cfg.Security(), PacketHeader::New("")), 9,
                                    conn::Addr(), conn::Addr(), scripted, nullptr);
    c->Start();
    conn::RunTask(ioc, [&]() -> conn::Task<void> {
      conn::IoResult w = co_await c->Write(StreamBytes(3000, 0));
      EXPECT_EQ(w.n, 3000u);
      while (call <= tc.calls.size())
        co_await SleepMs(20);
      c->Terminate();
    }());
    ASSERT_GE(sent_numbers.size(), tc.first_sent.size());
    EXPECT_EQ(std::vector<uint32_t>(sent_numbers.begin(),
                                    sent_numbers.begin() + static_cast<long>(tc.first_sent.size())),
              tc.first_sent);
  }
}

TEST(MkcpConn, BlockedWriteAndReadFailAtTheirDeadlines) {
  asio::io_context ioc;
  Conn::Send nowhere =
      [](std::span<const std::vector<uint8_t>> datagrams) -> conn::Task<conn::IoResult> {
    co_return conn::IoResult{datagrams.size(), {}};
  };
  Config cfg{.WriteBuffer = 1000};  // sending buffer 0: one segment at a time
  auto c = std::make_shared<Conn>(ioc.get_executor(), cfg,
                                  PacketWriter(*cfg.Security(), PacketHeader::New("")), 9,
                                  conn::Addr(), conn::Addr(), nowhere, nullptr);
  c->Start();
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    c->SetDeadline(conn::Clock::now() + std::chrono::milliseconds(100));
    conn::IoResult w = co_await c->Write(StreamBytes(3000, 0));
    EXPECT_EQ(w.err.text(), "i/o timeout");
    EXPECT_EQ(w.n, 1326u) << "the window holds one segment at a time";
    uint8_t b[10];
    conn::IoResult r = co_await c->Read(b);
    EXPECT_EQ(r.err.text(), "i/o timeout");
    c->Terminate();
    EXPECT_EQ(c->SetReadDeadline(conn::kNoDeadline).text(), "use of closed network connection");
  }());
}

// Raw datagrams from a socket of its own, as a peer's first datagram of a conversation.
conn::Task<void> SendFirstDatagram(std::shared_ptr<conn::UdpConn> from, conn::Addr to,
                                   uint16_t conv, uint8_t cmd, bool valid = true) {
  PacketWriter writer(std::make_shared<SimpleAuthenticator>(), PacketHeader::New(""));
  std::vector<uint8_t> d = writer.Build(CmdOnlySegment{.conv = conv, .cmd = cmd});
  if (!valid) d[3] ^= 1;
  co_await from->WriteTo(d, to);
}

TEST(MkcpListener, WhichFirstDatagramsOpenConversations) {
  asio::io_context ioc;
  auto pc = LoopbackUdp(ioc.get_executor());
  auto listener = *Listener::Listen(pc, {});
  auto a = LoopbackUdp(ioc.get_executor());
  auto b = LoopbackUdp(ioc.get_executor());
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    co_await SendFirstDatagram(a, pc->LocalAddr(), 1, kCmdPing);
    co_await SendFirstDatagram(b, pc->LocalAddr(), 1, kCmdPing);       // same id, other peer
    co_await SendFirstDatagram(a, pc->LocalAddr(), 2, 9);              // unknown command
    co_await SendFirstDatagram(a, pc->LocalAddr(), 3, kCmdTerminate);  // never opens
    co_await SendFirstDatagram(a, pc->LocalAddr(), 4, kCmdPing, false);
    co_await SleepMs(100);
    EXPECT_EQ(listener->ConversationCount(), 3u);
    std::vector<conn::ConnPtr> accepted;
    for (int i = 0; i < 3; ++i) {
      Result<conn::ConnPtr> r = co_await listener->Accept();
      EXPECT_TRUE(r.ok());
      if (r.ok()) accepted.push_back(*r);
    }
    listener->Close();
    EXPECT_FALSE(listener->Close()) << "a second close reports nothing";
    Result<conn::ConnPtr> after = co_await listener->Accept();
    EXPECT_EQ(after.error().text(), "use of closed network connection");
    for (auto& c : accepted) {
      uint8_t buf[8];
      conn::IoResult r = co_await c->Read(buf);
      EXPECT_EQ(r.err.text(), "EOF") << "the listener's close ends every conversation";
    }
  }());
}

TEST(MkcpListener, FloodFromOneSourceStopsAtItsCapWhileOthersConnect) {
  asio::io_context ioc;
  auto pc = LoopbackUdp(ioc.get_executor());
  auto listener = *Listener::Listen(pc, {});
  auto flooder = LoopbackUdp(ioc.get_executor(), "127.0.0.1");
  auto other = LoopbackUdp(ioc.get_executor(), "127.0.0.2");
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    for (uint16_t conv = 0; conv < 300; ++conv) {
      co_await SendFirstDatagram(flooder, pc->LocalAddr(), conv, kCmdPing);
      if (conv % 50 == 49) co_await SleepMs(10);  // stay inside the socket's receive buffer
    }
    co_await SendFirstDatagram(other, pc->LocalAddr(), 1, kCmdPing);
    co_await SleepMs(100);
    EXPECT_EQ(listener->ConversationCount(), 257u);
    listener->Close();
  }());
}

}  // namespace
}  // namespace tarsel::transport::mkcp
