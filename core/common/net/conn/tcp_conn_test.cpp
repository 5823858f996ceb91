#include "common/net/conn/tcp_conn.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <string>

#include "common/net/conn/copy.h"
#include "common/net/conn/forwarding_layer_for_test.h"
#include "common/net/conn/run_for_test.h"
#include "common/net/conn/udp_conn.h"

namespace tarsel::common::net::conn {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(TcpConn, ReadDeadlineTimesOutAndLaterBytesStillArrive) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    auto pair1 = co_await TcpPair();
    auto client = pair1.first;
    auto server = pair1.second;
    EXPECT_FALSE(server->SetReadDeadline(Clock::now() + 20ms));
    uint8_t buf[16];
    IoResult r = co_await server->Read(buf);
    EXPECT_EQ(r.n, 0u);
    EXPECT_TRUE(Is(r.err, kTimeout)) << r.err.text();
    EXPECT_NE(r.err.text().find("i/o timeout"), std::string::npos);
    // Still timed out until the deadline moves.
    r = co_await server->Read(buf);
    EXPECT_TRUE(Is(r.err, kTimeout));

    co_await client->Write(Bytes("late"));
    EXPECT_FALSE(server->SetReadDeadline(kNoDeadline));
    // A cleared deadline no longer keeps the copy off the kernel's fast paths.
    EXPECT_FALSE(server->HasDeadlines());
    r = co_await server->Read(buf);
    EXPECT_FALSE(r.err);
    EXPECT_EQ(Text({buf, r.n}), "late");

    // A deadline set while a read waits still ends that read.
    asio::steady_timer later(co_await asio::this_coro::executor, 20ms);
    later.async_wait([server](const boost::system::error_code&) {
      (void)server->SetReadDeadline(Clock::now());
    });
    r = co_await server->Read(buf);
    EXPECT_TRUE(Is(r.err, kTimeout)) << r.err.text();
  }());
}

TEST(TcpConn, EndOfStreamAndClose) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    auto pair2 = co_await TcpPair();
    auto client = pair2.first;
    auto server = pair2.second;
    EXPECT_FALSE(client->CloseWrite());
    uint8_t buf[4];
    IoResult r = co_await server->Read(buf);
    EXPECT_EQ(r.err, kEOF);
    // The other direction still works after the half-close.
    co_await server->Write(Bytes("ok"));
    r = co_await client->Read(buf);
    EXPECT_EQ(Text({buf, r.n}), "ok");
    EXPECT_FALSE(client->Close());
    EXPECT_TRUE(Is(client->Close(), kClosed));
    r = co_await client->Read(buf);
    EXPECT_TRUE(Is(r.err, kClosed));
  }());
}

// Once the peer has closed and reset the connection, every later write and read fails at once:
// none waits for a socket that can never move bytes again, no write is reported as sent.
TEST(TcpConn, WritesAfterThePeerResetFail) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    auto pair5 = co_await TcpPair();
    auto client = pair5.first;
    EXPECT_FALSE(pair5.second->Close());
    uint8_t buf[4];
    IoResult r = co_await client->Read(buf);
    EXPECT_EQ(r.err, kEOF);
    // The first write may still reach the socket buffer; the peer answers it with a reset.
    co_await client->Write(Bytes("first"));
    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
    co_await pause.async_wait(asio::use_awaitable);
    for (int i = 0; i < 3; ++i) {
      // A deadline only to end the test should a write wait after all.
      client->SetWriteDeadline(Clock::now() + std::chrono::seconds(2));
      IoResult w = co_await client->Write(Bytes("again"));
      EXPECT_TRUE(w.err) << "write " << i << " reported as sent";
      EXPECT_FALSE(Is(w.err, kTimeout)) << "write " << i << " waited: " << w.err.text();
      client->SetReadDeadline(Clock::now() + std::chrono::seconds(2));
      r = co_await client->Read(buf);
      EXPECT_TRUE(r.err) << "read " << i;
      EXPECT_FALSE(Is(r.err, kTimeout)) << "read " << i << " waited: " << r.err.text();
    }
  }());
}

// A layer that says it can be gone past, holds cached bytes and counts what moves.
class CountingLayer final : public ForwardingLayer, public ByteCounter {
 public:
  CountingLayer(ConnPtr inner, std::string cached)
      : ForwardingLayer(std::move(inner)), cached_(std::move(cached)) {}
  bool ReaderReplaceable() override { return true; }
  bool WriterReplaceable() override { return true; }
  buf::Buffer ReadCached() override {
    if (cached_.empty()) return {};
    auto b = buf::As({reinterpret_cast<uint8_t*>(cached_.data()), cached_.size()});
    taken_ = std::move(cached_);
    cached_.clear();
    return buf::As({reinterpret_cast<uint8_t*>(taken_.data()), taken_.size()});
  }
  ByteCounter* ReadCounter() override { return this; }
  void Count(int64_t n) override { counted += n; }
  int64_t counted = 0;

 private:
  std::string cached_;
  std::string taken_;
};

TEST(Copy, TakesCachedBytesThenGoesPastLayersAndCounts) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    auto pair3 = co_await TcpPair();
    auto a_client = pair3.first;
    auto a_server = pair3.second;
    auto pair4 = co_await TcpPair();
    auto b_client = pair4.first;
    auto b_server = pair4.second;
    auto layer = std::make_shared<CountingLayer>(a_server, "head-");
    std::string payload(60000, 'x');
    co_await a_client->Write(Bytes(payload));
    EXPECT_FALSE(a_client->CloseWrite());
    CopyResult copied = co_await Copy(*b_client, *layer);
    EXPECT_FALSE(copied.err);
    EXPECT_EQ(copied.n, 60005);
    EXPECT_EQ(layer->counted, 60005);
    EXPECT_FALSE(b_client->CloseWrite());
    std::string got;
    uint8_t buf[65536];
    for (;;) {
      IoResult r = co_await b_server->Read(buf);
      got.append(buf, buf + r.n);
      if (r.err) break;
    }
    EXPECT_EQ(got, "head-" + payload);
  }());
}

TEST(UdpConn, PooledReadAndDeadline) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    UdpConn a(asio::ip::udp::socket(ex, {asio::ip::address_v4::loopback(), 0}));
    UdpConn b(asio::ip::udp::socket(ex, {asio::ip::address_v4::loopback(), 0}));
    co_await a.WriteTo(Bytes("ping"), b.LocalAddr());
    PacketRead got = co_await b.WaitReadFrom();
    EXPECT_FALSE(got.err);
    EXPECT_EQ(Text(got.data.Bytes()), "ping");
    EXPECT_EQ(got.data.Cap(), 16384u);
    EXPECT_EQ(got.addr, a.LocalAddr());
    EXPECT_FALSE(b.SetReadDeadline(Clock::now() + 10ms));
    uint8_t buf[8];
    ReadFromResult r = co_await b.ReadFrom(buf);
    EXPECT_TRUE(Is(r.err, kTimeout));
  }());
}

TEST(UdpConn, TryReadManyTakesWhatArrivedWithoutWaiting) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    UdpConn a(asio::ip::udp::socket(ex, {asio::ip::address_v4::loopback(), 0}));
    UdpConn b(asio::ip::udp::socket(ex, {asio::ip::address_v4::loopback(), 0}));
    std::vector<PacketRead> got;
    EXPECT_EQ(b.TryReadMany(got, 8), 0u);
    for (const char* text : {"one", "two", "three"})
      co_await a.WriteTo(Bytes(text), b.LocalAddr());
    // Loopback delivers at once; the limit holds back the third.
    EXPECT_EQ(b.TryReadMany(got, 2), 2u);
    EXPECT_EQ(b.TryReadMany(got, 8), 1u);
    std::vector<std::string> texts;
    for (const auto& r : got)
      texts.push_back(Text(r.data.Bytes()));
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "two", "three"}));
    for (const auto& r : got)
      EXPECT_EQ(r.addr, a.LocalAddr());
    EXPECT_EQ(b.TryReadMany(got, 8), 0u);
    b.Close();
    co_await a.WriteTo(Bytes("late"), b.LocalAddr());
    EXPECT_EQ(b.TryReadMany(got, 8), 0u);
  }());
}

TEST(UdpConn, WriteManyToKeepsEachDatagramWhole) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    UdpConn a(asio::ip::udp::socket(ex, {asio::ip::address_v4::loopback(), 0}));
    UdpConn b(asio::ip::udp::socket(ex, {asio::ip::address_v4::loopback(), 0}));
    // Runs of equal sizes, a shorter one ending a run, a longer one starting the next, a
    // single one, and a run longer than one system call takes.
    std::vector<std::vector<uint8_t>> sent;
    std::vector<size_t> sizes = {1200, 1200, 1200, 700, 1300, 1300, 90};
    sizes.insert(sizes.end(), 40, 1000);
    for (size_t i = 0; i < sizes.size(); ++i)
      sent.emplace_back(sizes[i], static_cast<uint8_t>(i));
    IoResult w = co_await a.WriteManyTo(sent, b.LocalAddr());
    EXPECT_FALSE(w.err) << w.err.text();
    EXPECT_EQ(w.n, sent.size());
    // A datagram that went missing ends the wait instead of hanging the test.
    EXPECT_FALSE(b.SetReadDeadline(Clock::now() + 5s));
    for (const auto& want : sent) {
      PacketRead got = co_await b.WaitReadFrom();
      EXPECT_FALSE(got.err) << got.err.text();
      if (got.err) break;
      EXPECT_EQ(got.addr, a.LocalAddr());
      const auto bytes = got.data.Bytes();
      EXPECT_TRUE(std::equal(want.begin(), want.end(), bytes.begin(), bytes.end()));
    }
  }());
}

}  // namespace
}  // namespace tarsel::common::net::conn
