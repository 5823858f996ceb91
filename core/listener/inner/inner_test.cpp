#include "listener/inner/inner.h"

#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "common/net/conn/run_for_test.h"
#include "listener/inner/packet_conn.h"
#include "support/echo_server.h"
#include "tunnel/fakes_for_test.h"
#include "tunnel/tunnel.h"

namespace tarsel::listener::inner {
namespace {

namespace asio = boost::asio;
using conn::Bytes;
using conn::RunTask;

// Keeps what it is handed.
struct RecordingTunnel final : constant::Tunnel {
  void HandleTCPConn(conn::ConnPtr, constant::MetadataPtr) override {}
  void HandleUDPPacket(constant::UDPPacketPtr p, constant::MetadataPtr m) override {
    packets.emplace_back(std::move(p), std::move(m));
  }
  std::shared_ptr<constant::NatTable> NatTable() override { return nullptr; }
  std::vector<std::pair<constant::UDPPacketPtr, constant::MetadataPtr>> packets;
};

TEST(InnerListenerTest, HandleUdpRefusesWhatItCannotCarry) {
  asio::io_context ioc;
  auto t = std::make_shared<RecordingTunnel>();
  struct Case {
    std::shared_ptr<constant::Tunnel> tunnel;
    std::string network;
    std::string address;
    std::string want;
  };
  const std::vector<Case> cases = {
      {nullptr, "udp", "1.2.3.4:53", "tunnel uninitialized"},
      {t, "tcp", "1.2.3.4:53", "unsupported network tcp"},
      {t, "udp", "1.2.3.4", "invalid target address 1.2.3.4"},
  };
  for (const auto& c : cases) {
    auto r = RunTask(ioc, HandleUdp(c.tunnel, c.network, c.address, ""));
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().text(), c.want);
  }
  auto tcp = RunTask(ioc, HandleTcp(nullptr, "1.2.3.4:80", ""));
  ASSERT_FALSE(tcp);
  EXPECT_EQ(tcp.error().text(), "tunnel uninitialized");
}

TEST(InnerListenerTest, PacketConnectionCarriesDatagramsAndReplies) {
  asio::io_context ioc;
  auto t = std::make_shared<RecordingTunnel>();
  auto a = RunTask(ioc, HandleUdp(t, "udp", "1.2.3.4:53", "G"));
  auto b = RunTask(ioc, HandleUdp(t, "udp", "1.2.3.4:53", ""));
  ASSERT_TRUE(a && b);
  auto pc = a->first;
  const std::string name_a = pc->LocalAddr().String();
  const std::string name_b = b->first->LocalAddr().String();
  ASSERT_EQ(name_a.rfind("inner-udp-", 0), 0u);
  EXPECT_EQ(std::stoul(name_b.substr(10)), std::stoul(name_a.substr(10)) + 1);
  EXPECT_EQ(a->second.String(), "1.2.3.4:53");

  // Each write is a datagram of the connection's flow, with the Inner record.
  const auto dst = conn::Addr::Udp(asio::ip::make_address("5.6.7.8"), 53);
  auto w = RunTask(ioc, pc->WriteTo(Bytes("query"), dst));
  EXPECT_FALSE(w.err);
  EXPECT_EQ(w.n, 5u);
  ASSERT_EQ(t->packets.size(), 1u);
  auto [packet, m] = t->packets[0];
  EXPECT_EQ(packet->LocalAddr().String(), name_a);
  EXPECT_EQ(m->Type, constant::INNER);
  EXPECT_EQ(m->Process, "tarsel");
  EXPECT_EQ(m->SpecialProxy, "G");
  EXPECT_EQ(m->RemoteAddress(), "5.6.7.8:53");
  EXPECT_EQ(RunTask(ioc, pc->WriteTo(Bytes("x"), conn::Addr())).err.text(),
            "missing target address");

  // A reply longer than the reader's bytes is cut, with the short-buffer error.
  const std::string reply(100, 'r');
  auto wb = RunTask(ioc, packet->WriteBack(Bytes(reply), dst));
  ASSERT_TRUE(wb);
  std::vector<uint8_t> small(10);
  auto r = RunTask(ioc, pc->ReadFrom(small));
  EXPECT_EQ(r.n, 10u);
  EXPECT_EQ(r.addr.String(), "5.6.7.8:53");
  EXPECT_TRUE(Is(r.err, ErrShortBuffer));

  // Deadlines: a past read deadline wakes a waiting read; a past write deadline fails writes.
  auto waiting = RunTask(ioc, [&]() -> conn::Task<conn::ReadFromResult> {
    asio::steady_timer later(ioc, std::chrono::milliseconds(20));
    later.async_wait([&](auto) { (void)pc->SetReadDeadline(conn::Clock::now()); });
    std::vector<uint8_t> buf(10);
    co_return co_await pc->ReadFrom(buf);
  }());
  EXPECT_TRUE(Is(waiting.err, conn::kTimeout));
  (void)pc->SetReadDeadline(conn::kNoDeadline);
  (void)pc->SetWriteDeadline(conn::Clock::now() - std::chrono::seconds(1));
  EXPECT_TRUE(Is(RunTask(ioc, pc->WriteTo(Bytes("x"), dst)).err, conn::kTimeout));
  (void)pc->SetWriteDeadline(conn::kNoDeadline);

  // Closed: writes and reads fail, replies are refused.
  EXPECT_FALSE(pc->Close());
  EXPECT_FALSE(pc->Close());
  EXPECT_TRUE(Is(RunTask(ioc, pc->WriteTo(Bytes("x"), dst)).err, conn::kClosed));
  EXPECT_TRUE(Is(RunTask(ioc, pc->ReadFrom(small)).err, conn::kClosed));
  EXPECT_FALSE(RunTask(ioc, packet->WriteBack(Bytes(reply), dst)));

  // Each recorded packet holds its connection, which holds this tunnel: the real tunnel lets
  // go of a flow's packets when the flow ends, this one when told to.
  t->packets.clear();
}

// The engine's own traffic through the real tunnel while the providers load.
TEST(InnerListenerTest, StreamsAndDatagramsPassTheTunnelInStatusInner) {
  nerovik::testing::EchoServer echo;
  const std::string server = "127.0.0.1:" + std::to_string(echo.Port());
  asio::io_context ioc;
  auto t = std::make_shared<tunnel::Tunnel>();
  t->SetExecutor(ioc.get_executor());
  t->OnInnerLoading();
  t->SetMode(tunnel::Direct);
  t->UpdateProxies({{"DIRECT", tunnel::testing::NewDirect()}}, {});
  New(t);
  ASSERT_EQ(GetTunnel(), t);
  tunnel::testing::LogLines logs;
  // The tunnel's UDP workers live on: the loop runs beside the test until it stops it.
  auto guard = asio::make_work_guard(ioc);
  std::thread runner([&] { ioc.run(); });
  auto run = [&](auto task) {
    return asio::co_spawn(ioc, std::move(task), asio::use_future).get();
  };

  auto stream = run([&]() -> conn::Task<std::string> {
    auto making = HandleTcp(GetTunnel(), server, "");
    auto made = co_await std::move(making);
    if (!made) co_return made.error().text();
    auto c = *made;
    const std::string ping = "ping";
    auto writing = c->Write(Bytes(ping));
    (void)co_await std::move(writing);
    std::vector<uint8_t> buf(4);
    auto r = co_await c->Read(buf);
    (void)c->Close();
    co_return std::string(buf.begin(), buf.begin() + static_cast<long>(r.n));
  }());
  EXPECT_EQ(stream, "ping");

  auto datagram = run([&]() -> conn::Task<std::string> {
    auto making = HandleUdp(GetTunnel(), "udp", server, "");
    auto made = co_await std::move(making);
    if (!made) co_return made.error().text();
    auto pc = made->first;
    const auto to = conn::Addr::Udp(asio::ip::make_address("127.0.0.1"), echo.Port());
    const std::string pong = "pong";
    auto writing = pc->WriteTo(Bytes(pong), to);
    (void)co_await std::move(writing);
    (void)pc->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(3));
    std::vector<uint8_t> buf(16);
    auto r = co_await pc->ReadFrom(buf);
    (void)pc->Close();
    if (r.err) co_return r.err.text();
    co_return std::string(buf.begin(), buf.begin() + static_cast<long>(r.n)) + " from " +
        r.addr.String();
  }());
  EXPECT_EQ(datagram, "pong from " + server);

  // A proxy name that names nothing: the tunnel gives up and the stream ends.
  auto refused = run([&]() -> conn::Task<bool> {
    auto making = HandleTcp(GetTunnel(), "example.com:80", "nothing");
    auto made = co_await std::move(making);
    if (!made) co_return false;
    std::vector<uint8_t> buf(4);
    auto r = co_await (*made)->Read(buf);
    co_return Is(r.err, conn::kEOF);
  }());
  EXPECT_TRUE(refused);
  logs.Lines("[Metadata] parse failed");
  EXPECT_TRUE(logs.Has("[Metadata] parse failed: proxy nothing not found"));
  New(nullptr);
  ioc.stop();
  runner.join();
}

}  // namespace
}  // namespace tarsel::listener::inner
