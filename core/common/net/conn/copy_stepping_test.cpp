// A layer that frames its first bytes and then steps aside (it says "possibly replaceable"
// until then) is passed by the copy once it has stepped aside: the later bytes go between the
// sockets below it, not through it; also when those first bytes were ones a layer of the
// source already held.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <string>
#include <thread>

#include "common/buf/buffer.h"
#include "common/net/conn/copy.h"
#include "common/net/conn/forwarding_layer_for_test.h"
#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"

namespace tarsel::common::net::conn {
namespace {
namespace asio = boost::asio;
using asio::ip::tcp;

// Passes bytes through and counts the calls; replaceable after its first call.
class SteppingLayer final : public ForwardingLayer {
 public:
  using ForwardingLayer::ForwardingLayer;
  int calls = 0;

  Task<IoResult> Read(std::span<uint8_t> p) override {
    ++calls;
    return ForwardingLayer::Read(p);
  }
  Task<IoResult> Write(std::span<const uint8_t> p) override {
    ++calls;
    return ForwardingLayer::Write(p);
  }
  bool ReaderReplaceable() override { return calls > 0; }
  bool WriterReplaceable() override { return calls > 0; }
  bool ReaderPossiblyReplaceable() override { return calls == 0; }
  bool WriterPossiblyReplaceable() override { return calls == 0; }
};

// A source layer holding bytes already read (as one that peeked at them does), which the copy
// takes first; it adds nothing afterwards.
class HoldingLayer final : public ForwardingLayer {
 public:
  HoldingLayer(ConnPtr inner, std::string held)
      : ForwardingLayer(std::move(inner)), held_(std::move(held)) {}

  bool ReaderReplaceable() override { return true; }
  bool WriterReplaceable() override { return true; }
  buf::Buffer ReadCached() override {
    if (held_.empty()) return {};
    buf::Buffer b = buf::As(std::span(reinterpret_cast<uint8_t*>(held_.data()), held_.size()));
    given_ = std::move(held_);
    held_.clear();
    return b;
  }

 private:
  std::string held_;
  std::string given_;  // the bytes the buffer handed out points at
};

// Reads `sink` to its end into `received`, on a thread of its own.
std::thread DrainInto(tcp::socket& sink, std::string& received) {
  return std::thread([&sink, &received] {
    boost::system::error_code ec;
    std::string buf(65536, '\0');
    for (;;) {
      const size_t n = sink.read_some(asio::buffer(buf), ec);
      received.append(buf.data(), n);
      if (ec) break;
    }
  });
}

// All `blocks` blocks of `block` bytes ('a', 'b', ...) arrived, and only the first went through
// the layer.
void ExpectAllPastTheLayer(const CopyResult& result, const std::string& received,
                           const SteppingLayer& layer, size_t block, int blocks) {
  EXPECT_FALSE(result.err) << result.err.text();
  EXPECT_EQ(result.n, static_cast<int64_t>(block) * blocks);
  ASSERT_EQ(received.size(), block * blocks);
  EXPECT_EQ(received.front(), 'a');
  EXPECT_EQ(received.back(), static_cast<char>('a' + blocks - 1));
  EXPECT_EQ(layer.calls, 1) << "bytes after the step still went through the layer";
}

TEST(CopyStepping, GoesPastALayerOnceItStepsAside) {
  for (const bool on_reader : {true, false}) {
    SCOPED_TRACE(on_reader ? "reading layer" : "writing layer");
    asio::io_context ioc;
    tcp::acceptor in_acceptor(ioc, {asio::ip::address_v4::loopback(), 0});
    tcp::acceptor out_acceptor(ioc, {asio::ip::address_v4::loopback(), 0});
    tcp::socket source(ioc);
    source.connect(in_acceptor.local_endpoint());
    auto from = std::make_shared<TcpConn>(in_acceptor.accept());
    tcp::socket to_socket(ioc);
    to_socket.connect(out_acceptor.local_endpoint());
    tcp::socket sink = out_acceptor.accept();
    auto to = std::make_shared<TcpConn>(std::move(to_socket));
    auto layer = std::make_shared<SteppingLayer>(on_reader ? ConnPtr(from) : ConnPtr(to));

    constexpr size_t kBlock = 16384;
    constexpr int kBlocks = 8;
    std::thread writer([&] {
      // The first block alone, so that the layer sees exactly one call before it steps aside.
      std::string block(kBlock, 'a');
      asio::write(source, asio::buffer(block));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (int i = 1; i < kBlocks; ++i) {
        block.assign(kBlock, static_cast<char>('a' + i));
        asio::write(source, asio::buffer(block));
      }
      source.shutdown(tcp::socket::shutdown_send);
    });
    std::string received;
    std::thread reader = DrainInto(sink, received);
    const CopyResult result = RunTask(ioc, [&]() -> Task<CopyResult> {
      // Not in ?: (g++ 12 miscompiles co_await inside && and ?:).
      CopyResult r;
      if (on_reader)
        r = co_await Copy(*to, *layer);
      else
        r = co_await Copy(*layer, *from);
      to->CloseWrite();
      co_return r;
    }());
    writer.join();
    reader.join();
    ExpectAllPastTheLayer(result, received, *layer, kBlock, kBlocks);
  }
}

TEST(CopyStepping, GoesPastAWritingLayerThatSteppedAsideForBytesTheSourceHeld) {
  asio::io_context ioc;
  tcp::acceptor in_acceptor(ioc, {asio::ip::address_v4::loopback(), 0});
  tcp::acceptor out_acceptor(ioc, {asio::ip::address_v4::loopback(), 0});
  tcp::socket source(ioc);
  source.connect(in_acceptor.local_endpoint());
  constexpr size_t kBlock = 16384;
  constexpr int kBlocks = 8;
  auto from = std::make_shared<HoldingLayer>(std::make_shared<TcpConn>(in_acceptor.accept()),
                                             std::string(kBlock, 'a'));
  tcp::socket to_socket(ioc);
  to_socket.connect(out_acceptor.local_endpoint());
  tcp::socket sink = out_acceptor.accept();
  auto layer = std::make_shared<SteppingLayer>(std::make_shared<TcpConn>(std::move(to_socket)));

  std::thread writer([&] {
    for (int i = 1; i < kBlocks; ++i) {
      const std::string block(kBlock, static_cast<char>('a' + i));
      asio::write(source, asio::buffer(block));
    }
    source.shutdown(tcp::socket::shutdown_send);
  });
  std::string received;
  std::thread reader = DrainInto(sink, received);
  const CopyResult result = RunTask(ioc, [&]() -> Task<CopyResult> {
    CopyResult r = co_await Copy(*layer, *from);
    layer->Upstream()->CloseWrite();
    co_return r;
  }());
  writer.join();
  reader.join();
  ExpectAllPastTheLayer(result, received, *layer, kBlock, kBlocks);
}

}  // namespace
}  // namespace tarsel::common::net::conn
