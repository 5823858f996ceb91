#include "common/net/buffered_conn.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <string>

#include "common/net/cached_conn.h"
#include "common/net/chain.h"
#include "common/net/conn/run_for_test.h"
#include "common/net/deadline/conn.h"
#include "common/net/pipe.h"
#include "common/net/wrappers.h"

namespace tarsel::common::net {
namespace {
namespace asio = boost::asio;
using conn::Bytes;
using conn::IoResult;
using conn::RunTask;
using conn::Task;
using conn::Text;

// Writes `text` on its own coroutine (a pipe write waits for its reader).
void WriteLater(conn::ConnPtr c, std::string text) {
  asio::co_spawn(
      c->get_executor(),
      [c, text = std::move(text)]() -> Task<void> { co_await c->Write(Bytes(text)); },
      asio::detached);
}

TEST(BufferedConn, PeekThenHandOverWithoutCopy) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    auto ends1 = Pipe(co_await asio::this_coro::executor);
    auto a = ends1.first;
    auto b = ends1.second;
    auto buffered = NewBufferedConn(b);
    EXPECT_EQ(NewBufferedConn(buffered), buffered);
    WriteLater(a, "hello");
    PeekResult p = co_await buffered->Peek(2);
    EXPECT_EQ(Text(p.bytes), "he");
    EXPECT_TRUE(buffered->Peeked());
    EXPECT_EQ(buffered->Buffered(), 5u);
    EXPECT_FALSE(buffered->ReaderReplaceable());

    buf::Buffer cached = buffered->ReadCached();
    EXPECT_EQ(Text(cached.Bytes()), "hello");
    EXPECT_EQ(buffered->Buffered(), 0u);
    EXPECT_TRUE(buffered->ReadCached().IsNull());
    EXPECT_TRUE(buffered->ReaderReplaceable());
    EXPECT_EQ(conn::UnwrapReader(buffered.get()), b.get());
  }());
}

TEST(BufferedConn, PrependAndGrow) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    auto ends2 = Pipe(co_await asio::this_coro::executor);
    auto a = ends2.first;
    auto b = ends2.second;
    auto buffered = NewBufferedConn(b);
    BufferedReader& r = *buffered->Reader();
    WriteLater(a, std::string(4000, 'o'));
    co_await r.Peek(4000);
    EXPECT_EQ(r.Size(), 4096u);
    buffered->PrependData(Bytes(std::string(200, 'n')));
    EXPECT_EQ(r.Size(), 8192u);
    EXPECT_EQ(r.Buffered(), 4200u);
    EXPECT_EQ(Text(r.BufferedBytes()), std::string(200, 'n') + std::string(4000, 'o'));
    EXPECT_EQ(buffered->UnreadByte(), kInvalidUnreadByte);

    uint8_t one[1];
    co_await buffered->Read(one);
    buffered->PrependData(Bytes("N"));  // fits in front: no new store
    EXPECT_EQ(r.Size(), 8192u);
    EXPECT_EQ(r.Buffered(), 4200u);
    buffered->Grow(100);
    EXPECT_EQ(r.Size(), 8192u);
    buffered->Grow(9000);
    EXPECT_EQ(r.Size(), 16384u);
    EXPECT_EQ(r.Buffered(), 4200u);
    EXPECT_EQ(NewReadBufferSize(1), 1u);
    EXPECT_EQ(NewReadBufferSize(4097), 8192u);
    EXPECT_EQ(NewReadBufferSize(8192), 8192u);
  }());
}

TEST(CachedConn, ServesCachedBytesFirst) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    auto ends3 = Pipe(co_await asio::this_coro::executor);
    auto a = ends3.first;
    auto b = ends3.second;
    std::string cached = "12345";
    auto c = NewCachedConn(b, {reinterpret_cast<uint8_t*>(cached.data()), cached.size()});
    WriteLater(a, "x");
    uint8_t buf[3];
    std::vector<std::string> reads;
    for (int i = 0; i < 3; ++i) {
      IoResult r = co_await c->Read(buf);
      EXPECT_FALSE(r.err);
      reads.push_back(Text({buf, r.n}));
    }
    EXPECT_EQ(reads, (std::vector<std::string>{"123", "45", "x"}));
    EXPECT_TRUE(c->ReaderReplaceable());
  }());
}

TEST(EarlyConn, FailedResponseFailsEveryRead) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    auto ends4 = Pipe(co_await asio::this_coro::executor);
    auto a = ends4.first;
    auto b = ends4.second;
    int runs = 0;
    const Error refused = Error::New("refused");
    auto early = std::make_shared<EarlyConn>(b, [&]() -> Task<Error> {
      ++runs;
      co_return refused;
    });
    uint8_t buf[4];
    for (int i = 0; i < 2; ++i) {
      IoResult r = co_await early->Read(buf);
      EXPECT_EQ(r.n, 0u);
      EXPECT_EQ(r.err, refused);
    }
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(early->Success());
    EXPECT_TRUE(early->ReaderPossiblyReplaceable());
  }());
}

TEST(Chain, FindUpstreamNeedHandshakeAndDeadlineLayers) {
  asio::io_context ioc;
  auto [a, b] = Pipe(ioc.get_executor());
  auto inner = NewBufferedConn(b);
  auto outer = NewBufferedConn(NewRefConn(inner, nullptr));
  auto* found = FindUpstream<BufferedConn>(outer.get());
  EXPECT_EQ(found, outer.get());
  found =
      FindUpstream<BufferedConn>(outer.get(), [&](BufferedConn* c) { return c != outer.get(); });
  EXPECT_EQ(found, inner.get());
  EXPECT_FALSE(NeedHandshake(outer.get()));

  EXPECT_EQ(NewDeadlineConn(b), b);  // a pipe has deadlines of its own
  auto [c, d] = Pipe(ioc.get_executor());
  auto wrapped = deadline::NewConn(NewCachedConn(d, {}));
  EXPECT_EQ(NewDeadlineConn(wrapped), wrapped);
}

TEST(BindPacketConn, LocalAddressFallsBackToAny) {
  class NoAddr final : public conn::PacketConn {
   public:
    explicit NoAddr(conn::Executor ex) : ex_(ex) {}
    conn::Executor get_executor() override { return ex_; }
    Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t>) override {
      co_return conn::ReadFromResult{};
    }
    Task<IoResult> WriteTo(std::span<const uint8_t>, const conn::Addr&) override {
      co_return IoResult{};
    }
    Error Close() override { return {}; }
    conn::Addr LocalAddr() override { return {}; }
    Error SetReadDeadline(conn::Deadline) override { return {}; }
    Error SetWriteDeadline(conn::Deadline) override { return {}; }

   private:
    conn::Executor ex_;
  };
  asio::io_context ioc;
  auto c = NewBindPacketConn(std::make_shared<NoAddr>(ioc.get_executor()), {});
  EXPECT_EQ(c->LocalAddr().String(), "0.0.0.0:0");
  EXPECT_EQ(c->LocalAddr().Network(), "udp");
}

}  // namespace
}  // namespace tarsel::common::net
