#include "common/net/packet/packet.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/udp_conn.h"

namespace tarsel::common::net::packet {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using conn::Addr;
using conn::Bytes;
using conn::RunTask;
using conn::Task;
using conn::Text;

const Addr kSender = Addr::Udp(asio::ip::make_address("192.0.2.7"), 5353);
const Addr kLocal = Addr::Udp(asio::ip::make_address("127.0.0.1"), 4000);

// A packet connection that answers reads from a script and records everything else.
class FakePacketConn final : public conn::PacketConn {
 public:
  explicit FakePacketConn(conn::Executor ex) : ex_(std::move(ex)) {}

  struct Answer {
    std::string data;
    Error err;
  };
  std::vector<Answer> answers;  // one per ReadFrom, in order
  std::vector<std::string> calls;
  Error write_err;
  // Run inside every WriteTo, between its two halves.
  std::function<Task<void>()> inside_write;

  conn::Executor get_executor() override { return ex_; }
  Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override {
    Answer a = answers.at(next_++);
    size_t n = std::min(p.size(), a.data.size());
    std::memcpy(p.data(), a.data.data(), n);
    co_return conn::ReadFromResult{n, kSender, a.err};
  }
  Task<conn::IoResult> WriteTo(std::span<const uint8_t> p, const Addr& addr) override {
    Note("write " + Text(p) + " to " + addr.String() + " begins");
    if (inside_write) co_await inside_write();
    Note("write " + Text(p) + " ends");
    co_return conn::IoResult{write_err ? p.size() / 2 : p.size(), write_err};
  }
  Error Close() override {
    Note("close");
    return {};
  }
  Addr LocalAddr() override { return kLocal; }
  Error SetReadDeadline(conn::Deadline t) override {
    Note(t == conn::kNoDeadline ? "read deadline cleared" : "read deadline set");
    return {};
  }
  Error SetWriteDeadline(conn::Deadline t) override {
    Note(t == conn::kNoDeadline ? "write deadline cleared" : "write deadline set");
    return {};
  }

  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls;
  }

 private:
  void Note(std::string what) {
    std::lock_guard lock(mu_);
    calls.push_back(std::move(what));
  }
  conn::Executor ex_;
  size_t next_ = 0;
  std::mutex mu_;
};

struct Wrapper {
  const char* name;
  std::function<conn::PacketConnPtr(conn::PacketConnPtr)> wrap;
  bool identity;  // gives the connection back as it is
  bool writer_replaceable;
};

std::vector<Wrapper> Wrappers() {
  return {
      {"enhance", [](conn::PacketConnPtr pc) { return NewEnhancePacketConn(pc); }, true, false},
      {"ref", [](conn::PacketConnPtr pc) { return NewRefPacketConn(pc, std::make_shared<int>(1)); },
       false, true},
      {"thread-safe", [](conn::PacketConnPtr pc) { return NewThreadSafePacketConn(pc); }, false,
       false},
  };
}

// Every wrapper passes reads, writes, errors and the other operations through unchanged, and
// tells the relay whether it may go past it.
TEST(PacketWrappers, PassEverythingThroughUnchanged) {
  const Error kReadErr = Error::New("read failed");
  const Error kWriteErr = Error::New("write failed");
  for (const Wrapper& w : Wrappers()) {
    asio::io_context ioc;
    auto inner = std::make_shared<FakePacketConn>(ioc.get_executor());
    inner->answers = {{"hello", {}}, {"data and error", kReadErr}, {"", {}}, {"pooled", kReadErr}};
    conn::PacketConnPtr pc = w.wrap(inner);
    RunTask(ioc, [&]() -> Task<void> {
      uint8_t buf[4];
      // A datagram longer than the bytes is cut to them.
      conn::ReadFromResult r = co_await pc->ReadFrom(buf);
      EXPECT_EQ(Text({buf, r.n}), "hell") << w.name;
      EXPECT_EQ(r.addr, kSender) << w.name;
      EXPECT_FALSE(r.err) << w.name;

      // Data and an error come together, in a pooled block the caller owns.
      conn::PacketRead got = co_await pc->WaitReadFrom();
      EXPECT_EQ(Text(got.data.Bytes()), "data and error") << w.name;
      EXPECT_EQ(got.data.Cap(), 16384u) << w.name;
      EXPECT_EQ(got.err, kReadErr) << w.name;
      EXPECT_EQ(got.addr, kSender) << w.name;

      // A datagram of no bytes: no block is handed out, the sender still is.
      conn::PacketRead empty = co_await pc->WaitReadFrom();
      EXPECT_TRUE(empty.data.IsNull()) << w.name;
      EXPECT_EQ(empty.addr, kSender) << w.name;
      EXPECT_FALSE(empty.err) << w.name;

      conn::PacketRead last = co_await pc->WaitReadFrom();
      EXPECT_EQ(Text(last.data.Bytes()), "pooled") << w.name;
      EXPECT_EQ(last.err, kReadErr) << w.name;

      conn::IoResult wr = co_await pc->WriteTo(Bytes("ping"), kSender);
      EXPECT_EQ(wr.n, 4u) << w.name;
      EXPECT_FALSE(wr.err) << w.name;
      inner->write_err = kWriteErr;
      wr = co_await pc->WriteTo(Bytes("pong"), kSender);
      EXPECT_EQ(wr.n, 2u) << w.name;
      EXPECT_EQ(wr.err, kWriteErr) << w.name;
    }());
    EXPECT_FALSE(pc->SetDeadline(conn::Clock::now() + 1s));
    EXPECT_FALSE(pc->SetReadDeadline(conn::kNoDeadline));
    EXPECT_FALSE(pc->SetWriteDeadline(conn::kNoDeadline));
    EXPECT_EQ(pc->LocalAddr(), kLocal) << w.name;
    EXPECT_FALSE(pc->Close()) << w.name;
    EXPECT_EQ(inner->Calls(), (std::vector<std::string>{
                                  "write ping to 192.0.2.7:5353 begins",
                                  "write ping ends",
                                  "write pong to 192.0.2.7:5353 begins",
                                  "write pong ends",
                                  "read deadline set",
                                  "write deadline set",
                                  "read deadline cleared",
                                  "write deadline cleared",
                                  "close",
                              }))
        << w.name;

    if (w.identity) {
      EXPECT_EQ(pc, inner) << w.name;
      continue;
    }
    EXPECT_TRUE(pc->ReaderReplaceable()) << w.name;
    EXPECT_EQ(pc->WriterReplaceable(), w.writer_replaceable) << w.name;
    conn::PacketConn* innermost = pc.get();
    while (innermost->Upstream() != nullptr)
      innermost = innermost->Upstream();
    EXPECT_EQ(innermost, inner.get()) << w.name;
  }
}

TEST(PacketWrappers, EnhanceGivesBackTheConnectionItself) {
  asio::io_context ioc;
  auto fake = std::make_shared<FakePacketConn>(ioc.get_executor());
  EXPECT_EQ(NewEnhancePacketConn(fake), fake);
  auto udp = std::make_shared<conn::UdpConn>(
      asio::ip::udp::socket(ioc, {asio::ip::address_v4::loopback(), 0}));
  EXPECT_EQ(NewEnhancePacketConn(udp), udp);
  EXPECT_EQ(NewRefPacketConn(udp, nullptr)->Upstream(), udp.get());
}

// A UDP socket read through a wrapper: the datagram lands in a pooled block; an empty datagram
// gives no block, its sender and no error (no end of stream).
TEST(PacketWrappers, UdpDatagramsArriveInPooledBlocks) {
  asio::io_context ioc;
  RunTask(ioc, [&]() -> Task<void> {
    auto udp = std::make_shared<conn::UdpConn>(
        asio::ip::udp::socket(ioc, {asio::ip::address_v4::loopback(), 0}));
    conn::UdpConn peer(asio::ip::udp::socket(ioc, {asio::ip::address_v4::loopback(), 0}));
    for (const Wrapper& w : Wrappers()) {
      conn::PacketConnPtr pc = w.wrap(udp);
      co_await peer.WriteTo(Bytes("datagram"), udp->LocalAddr());
      conn::PacketRead got = co_await pc->WaitReadFrom();
      EXPECT_EQ(Text(got.data.Bytes()), "datagram") << w.name;
      EXPECT_EQ(got.addr, peer.LocalAddr()) << w.name;
      co_await peer.WriteTo({}, udp->LocalAddr());
      conn::PacketRead empty = co_await pc->WaitReadFrom();
      EXPECT_TRUE(empty.data.IsNull()) << w.name;
      EXPECT_EQ(empty.addr, peer.LocalAddr()) << w.name;
      EXPECT_FALSE(empty.err) << w.name;
    }
  }());
}

// The owner stays alive while a call made through the wrapper waits, even when the wrapper
// itself is dropped meanwhile, and goes once the call has returned.
TEST(RefPacketConn, KeepsTheOwnerForTheWholeCall) {
  asio::io_context ioc;
  RunTask(ioc, [&]() -> Task<void> {
    auto udp = std::make_shared<conn::UdpConn>(
        asio::ip::udp::socket(ioc, {asio::ip::address_v4::loopback(), 0}));
    conn::UdpConn peer(asio::ip::udp::socket(ioc, {asio::ip::address_v4::loopback(), 0}));
    auto owner = std::make_shared<std::string>("client");
    std::weak_ptr<std::string> watch = owner;
    conn::PacketConnPtr pc = NewRefPacketConn(udp, std::move(owner));
    bool done = false;
    asio::co_spawn(
        ioc,
        [&, call = pc->WaitReadFrom()]() mutable -> Task<void> {
          conn::PacketRead got = co_await std::move(call);
          EXPECT_EQ(Text(got.data.Bytes()), "late");
          done = true;
        },
        asio::detached);
    co_await asio::post(ioc, asio::use_awaitable);
    pc.reset();  // only the waiting call holds the owner now
    EXPECT_FALSE(watch.expired());
    co_await peer.WriteTo(Bytes("late"), udp->LocalAddr());
    asio::steady_timer t(ioc);
    for (int i = 0; i < 1000 && !done; ++i) {
      t.expires_after(1ms);
      co_await t.async_wait(asio::use_awaitable);
    }
    EXPECT_TRUE(done);
    EXPECT_TRUE(watch.expired());
  }());
}

// Writers on an io_context run by several threads, each write suspending half-way inside the
// transport: with the wrapper no write starts before the previous one ended, and a read is not
// held up by a write that waits.
TEST(ThreadSafePacketConn, WritesFromSeveralThreadsNeverInterleave) {
  constexpr int kWriters = 8;
  constexpr int kWrites = 300;
  asio::io_context ioc;
  auto inner = std::make_shared<FakePacketConn>(ioc.get_executor());
  inner->inside_write = [&ioc]() -> Task<void> {
    co_await asio::post(ioc, asio::use_awaitable);
    co_await asio::post(ioc, asio::use_awaitable);
  };
  inner->answers = {{"read while writes wait", {}}};
  conn::PacketConnPtr pc = NewThreadSafePacketConn(inner);
  for (int w = 0; w < kWriters; ++w) {
    asio::co_spawn(
        ioc,
        [pc, w]() -> Task<void> {
          for (int i = 0; i < kWrites; ++i) {
            std::string payload = std::to_string(w) + "." + std::to_string(i);
            conn::IoResult r = co_await pc->WriteTo(Bytes(payload), kSender);
            EXPECT_EQ(r.n, payload.size());
          }
        },
        asio::detached);
  }
  std::string read;
  asio::co_spawn(
      ioc,
      [&, pc]() -> Task<void> {
        uint8_t buf[64];
        conn::ReadFromResult r = co_await pc->ReadFrom(buf);
        read = Text({buf, r.n});
      },
      asio::detached);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&ioc] { ioc.run(); });
  for (auto& t : threads)
    t.join();

  EXPECT_EQ(read, "read while writes wait");
  std::vector<std::string> calls = inner->Calls();
  ASSERT_EQ(calls.size(), size_t{2 * kWriters * kWrites});
  for (size_t i = 0; i < calls.size(); i += 2) {
    const std::string& begin = calls[i];
    const std::string payload = begin.substr(6, begin.find(' ', 6) - 6);
    ASSERT_EQ(calls[i + 1], "write " + payload + " ends") << "interleaved after " << begin;
  }
}

}  // namespace
}  // namespace tarsel::common::net::packet
