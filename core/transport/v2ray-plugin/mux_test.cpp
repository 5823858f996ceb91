// The multiplexing layer's frames: what the first and later writes send, long writes split,
// frames of the peer without data passed over, whole heads read, and the head length checked.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <vector>

#include "common/net/conn/forwarding_layer_for_test.h"
#include "common/net/conn/run_for_test.h"
#include "common/net/pipe.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/v2ray-plugin/mux.h"
#include "transport/vmess/websocket_conn.h"

namespace tarsel::transport::v2ray_plugin {
namespace {

namespace asio = boost::asio;
using shadowsocks::crypto::MemoryConn;

std::vector<uint8_t> DataFrame(const std::string& data, uint8_t status = 0x02,
                               uint8_t option = 0x01, std::vector<uint8_t> extra_head = {}) {
  const size_t head = 4 + extra_head.size();
  std::vector<uint8_t> f = {
      static_cast<uint8_t>(head >> 8), static_cast<uint8_t>(head), 0, 0, status, option};
  f.insert(f.end(), extra_head.begin(), extra_head.end());
  if (option == 0x01) {
    f.push_back(static_cast<uint8_t>(data.size() >> 8));
    f.push_back(static_cast<uint8_t>(data.size()));
    f.insert(f.end(), data.begin(), data.end());
  }
  return f;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

conn::Task<std::pair<std::string, Error>> ReadAll(conn::Conn& c, size_t chunk) {
  std::string got;
  std::vector<uint8_t> buf(chunk);
  for (;;) {
    conn::IoResult r = co_await c.Read(buf);
    EXPECT_LE(r.n, chunk);
    got.append(reinterpret_cast<const char*>(buf.data()), r.n);
    if (r.err) co_return std::pair{got, r.err};
  }
}

TEST(MuxTest, FirstWriteCarriesTheNewFrame) {
  asio::io_context ioc;
  auto inner = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
  auto mux = NewMux(inner, {0, 0}, 0, "127.0.0.1", "");
  const std::vector<uint8_t> data(100, 0xAB);
  auto first = conn::RunTask(ioc, mux->Write(data));
  auto second = conn::RunTask(ioc, mux->Write(data));
  EXPECT_EQ(first.n, 100u);
  EXPECT_EQ(second.n, 100u);
  ASSERT_EQ(inner->writes.size(), 2u);
  ASSERT_EQ(inner->writes[0].size(), 122u);
  EXPECT_EQ(std::vector<uint8_t>(inner->writes[0].begin(), inner->writes[0].begin() + 22),
            (std::vector<uint8_t>{0x00, 0x0C, 0, 0,    0x01, 0x00, 0x01, 0,    0,    0x01, 127,
                                  0,    0,    1, 0x00, 0x04, 0,    0,    0x02, 0x01, 0x00, 0x64}));
  EXPECT_EQ(inner->writes[1].size(), 108u);
}

TEST(MuxTest, NewFrameAddressForms) {
  struct Case {
    std::string host, network;
    std::vector<uint8_t> tail;  // network byte, port, address
  };
  const std::vector<Case> cases = {
      {"::ffff:10.1.2.3", "", {0x01, 0x01, 0xBB, 0x01, 10, 1, 2, 3}},
      {"::1", "udp", {0x02, 0x01, 0xBB, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    asio::io_context ioc;
    auto inner = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
    auto mux = NewMux(inner, {0, 7}, 443, c.host, c.network);
    conn::RunTask(ioc, mux->Write(std::vector<uint8_t>{1}));
    const auto& w = inner->writes.at(0);
    const size_t head = 6 + c.tail.size();
    ASSERT_GE(w.size(), head + 2);
    EXPECT_EQ(size_t{w[0]} << 8 | w[1], head - 2) << c.host;
    EXPECT_EQ(std::vector<uint8_t>(w.begin() + 6, w.begin() + static_cast<long>(head)), c.tail)
        << c.host;
  }
}

TEST(MuxTest, WritesOverOneFrameAreSplit) {
  asio::io_context ioc;
  auto inner = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
  auto mux = NewMux(inner, {0, 0}, 0, "127.0.0.1", "");
  const std::vector<uint8_t> data(70000, 1);
  auto w = conn::RunTask(ioc, mux->Write(data));
  EXPECT_EQ(w.n, data.size());
  ASSERT_EQ(inner->writes.size(), 1u) << "one write for all frames";
  const auto& out = inner->writes[0];
  ASSERT_EQ(out.size(), 14u + 8 + 65535 + 8 + 4465);
  EXPECT_EQ(size_t{out[20]} << 8 | out[21], 65535u);
  EXPECT_EQ(size_t{out[14 + 8 + 65535 + 6]} << 8 | out[14 + 8 + 65535 + 7], 4465u);
}

// Ends the stream in the read that brings its last bytes, as a layer below may.
class EndWithLastBytesConn final : public conn::ForwardingLayer {
 public:
  using ForwardingLayer::ForwardingLayer;
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override {
    conn::IoResult r = co_await ForwardingLayer::Read(p);
    if (r.n > 0 && !r.err) {
      // An empty read of the memory stream answers kEOF once nothing is left.
      const std::span<uint8_t> none;
      r.err = (co_await ForwardingLayer::Read(none)).err;
    }
    co_return r;
  }
};

TEST(MuxTest, ReadsPassOverFramesWithoutDataAndWholeHeads) {
  struct Case {
    std::string name;
    std::vector<uint8_t> input;
    size_t chunk;
    std::string want;
    std::string want_err;  // empty: clean end
  };
  const std::string big(5000, 'z');
  std::vector<uint8_t> long_head(2, 0);
  long_head[0] = 0x02;
  long_head[1] = 0x01;  // head length 513
  std::vector<uint8_t> cut = DataFrame("abcdef");
  cut.resize(cut.size() - 2);
  std::vector<uint8_t> max_head = DataFrame("ok", 0x02, 0x01, std::vector<uint8_t>(508, 9));
  const std::vector<Case> cases = {
      {"keep-alive and option 0 between data",
       Join({DataFrame("ab"), DataFrame("", 0x04, 0x00), DataFrame("", 0x02, 0x00),
             DataFrame("xx", 0x04, 0x01), DataFrame("cd")}),
       1000, "abcd", ""},
      {"large frame, small buffer", DataFrame(big), 1000, big, ""},
      {"head with an address", DataFrame("hi", 0x01, 0x01, {0x01, 0, 80, 0x01, 1, 2, 3, 4}), 100,
       "hi", ""},
      // The peer keeps the stream open after its end frame: reading ends at the frame.
      {"end frame ends reading",
       Join({DataFrame("a"), DataFrame("", 0x03, 0x00), DataFrame("never")}), 100, "a", ""},
      {"end frame with data", Join({DataFrame("a"), DataFrame("bc", 0x03, 0x01), DataFrame("x")}),
       100, "abc", ""},
      {"head of 512", max_head, 100, "ok", ""},
      {"head of 513", Join({DataFrame("a"), long_head}), 100, "a", "invalid metalen"},
      {"head of 3", Join({DataFrame("a"), {0x00, 0x03, 0, 0, 2}}), 100, "a", "invalid metalen"},
      {"ends inside data", cut, 100, "abcd", "unexpected EOF"},
  };
  // Frames arrive whole, or a byte at a time: a head or data cut between reads of the stream
  // below reads the same. The end may come alone or with the last bytes.
  for (size_t read_size : {size_t{3000}, size_t{1}}) {
    for (bool end_with_last_bytes : {false, true}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(c.name + ", reads of " + std::to_string(read_size) +
                     (end_with_last_bytes ? ", end with the last bytes" : ""));
        asio::io_context ioc;
        conn::ConnPtr inner = std::make_shared<MemoryConn>(ioc, c.input, read_size);
        if (end_with_last_bytes) inner = std::make_shared<EndWithLastBytesConn>(inner);
        auto mux = NewMux(inner, {0, 0}, 0, "127.0.0.1", "");
        auto [got, err] = conn::RunTask(ioc, ReadAll(*mux, c.chunk));
        EXPECT_TRUE(got == c.want) << got.size();
        if (c.want_err.empty()) {
          EXPECT_TRUE(Is(err, conn::kEOF)) << err.text();
        } else {
          EXPECT_EQ(err.text().substr(0, c.want_err.size()), c.want_err) << err.text();
        }
      }
    }
  }
}

// The data of every frame received goes out in one read: the layer above then takes many
// frames per call (and writes them on at once) instead of one small frame each.
TEST(MuxTest, OneReadTakesTheDataOfEveryFrameReceived) {
  asio::io_context ioc;
  auto inner = std::make_shared<MemoryConn>(
      ioc, Join({DataFrame("ab"), DataFrame("", 0x04, 0x00), DataFrame("cde"), DataFrame("f")}));
  auto mux = NewMux(inner, {0, 0}, 0, "127.0.0.1", "");
  const auto [got, err] = conn::RunTask(ioc, [&]() -> conn::Task<std::pair<std::string, Error>> {
    std::vector<uint8_t> buf(100);
    conn::IoResult r = co_await mux->Read(buf);
    co_return std::pair{std::string(buf.begin(), buf.begin() + static_cast<long>(r.n)), r.err};
  }());
  EXPECT_EQ(got, "abcdef");
  EXPECT_FALSE(err) << err.text();
}

TEST(MuxTest, CloseSendsTheEndFrame) {
  asio::io_context ioc;
  auto inner = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
  auto mux = NewMux(inner, {0, 5}, 0, "127.0.0.1", "");
  EXPECT_FALSE(mux->Close());
  ioc.run();
  ASSERT_EQ(inner->writes.size(), 1u);
  EXPECT_EQ(inner->writes[0], (std::vector<uint8_t>{0x00, 0x04, 0x00, 0x05, 0x03, 0x00}));
}

// Serves given bytes a few at a time and fails every other read with a deadline's error.
class InterruptedMuxConn final : public conn::Conn {
 public:
  InterruptedMuxConn(asio::io_context& ioc, std::vector<uint8_t> input)
      : inner_(std::make_shared<MemoryConn>(ioc, std::move(input), 3)) {}
  conn::Executor get_executor() override { return inner_->get_executor(); }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override {
    if (++calls_ % 2 == 0) co_return conn::IoResult{0, conn::kTimeout};
    co_return co_await inner_->Read(p);
  }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }
  Error Close() override { return {}; }
  conn::Addr LocalAddr() override { return {}; }
  conn::Addr RemoteAddr() override { return {}; }
  Error SetReadDeadline(conn::Deadline) override { return {}; }
  Error SetWriteDeadline(conn::Deadline) override { return {}; }

 private:
  std::shared_ptr<MemoryConn> inner_;
  int calls_ = 0;
};

// A deadline may interrupt a read anywhere in a frame (the tunnel ends its peek so): the next
// read goes on where it stopped.
TEST(MuxTest, InterruptedReadsLoseNothing) {
  asio::io_context ioc;
  auto inner = std::make_shared<InterruptedMuxConn>(
      ioc, Join({DataFrame("ab", 0x02, 0x01, {0x01, 0, 80, 0x01, 1, 2, 3, 4}),
                 DataFrame("zz", 0x04, 0x01), DataFrame("", 0x02, 0x00), DataFrame("cdefgh"),
                 DataFrame("", 0x03, 0x00)}));
  auto mux = NewMux(inner, {0, 0}, 0, "127.0.0.1", "");
  const auto [got, err] = conn::RunTask(ioc, [&]() -> conn::Task<std::pair<std::string, Error>> {
    std::string all;
    std::vector<uint8_t> buf(4);
    for (;;) {
      conn::IoResult r = co_await mux->Read(buf);
      all.append(buf.begin(), buf.begin() + static_cast<long>(r.n));
      if (r.err && !Is(r.err, conn::kTimeout)) co_return std::pair{all, r.err};
    }
  }());
  EXPECT_EQ(got, "abcdefgh");
  EXPECT_TRUE(Is(err, conn::kEOF)) << err.text();
}

// The end frame goes out and the stream closes; a peer that takes nothing still sees the
// stream closed, one second later.
TEST(MuxTest, CloseEndsTheStreamWithOrWithoutTheEndFrame) {
  for (bool peer_reads : {true, false}) {
    SCOPED_TRACE(peer_reads ? "peer reads" : "peer stalls");
    asio::io_context ioc;
    auto [a, b] = common::net::Pipe(ioc.get_executor());
    auto mux = NewMux(a, {0, 0}, 0, "127.0.0.1", "");
    const auto start = conn::Clock::now();
    EXPECT_FALSE(mux->Close());
    std::vector<uint8_t> got;
    Error end;
    conn::RunTask(ioc, [&, peer = b]() -> conn::Task<void> {
      if (!peer_reads) {
        asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(1300));
        co_await t.async_wait(asio::use_awaitable);
      }
      std::vector<uint8_t> buf(64);
      for (;;) {
        conn::IoResult r = co_await peer->Read(buf);
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<long>(r.n));
        if (r.err) {
          end = r.err;
          break;
        }
      }
    }());
    EXPECT_TRUE(Is(end, conn::kEOF)) << end.text();
    if (peer_reads) {
      EXPECT_EQ(got, (std::vector<uint8_t>{0x00, 0x04, 0x00, 0x00, 0x03, 0x00}));
      EXPECT_LT(conn::Clock::now() - start, std::chrono::milliseconds(900));
    } else {
      EXPECT_TRUE(got.empty());
    }
  }
}

// Over a client WebSocket, which masks the frames in the block the multiplexer keeps between
// writes: every write, short ones after one split over two frames, arrives whole and in order.
TEST(MuxTest, WritesOverAMaskingWebsocketArriveWhole) {
  asio::io_context ioc;
  auto [a, b] = common::net::Pipe(ioc.get_executor());
  auto client = NewMux(std::make_shared<vmess::WebsocketConn>(a, vmess::WebsocketSide::kClient),
                       {0, 0}, 0, "127.0.0.1", "");
  auto server = NewMux(std::make_shared<vmess::WebsocketConn>(b, vmess::WebsocketSide::kServer),
                       {0, 0}, 0, "127.0.0.1", "");
  std::string sent;
  std::vector<std::string> writes;
  for (size_t size : {5, 70000, 3, 1}) {
    std::string w(size, 0);
    for (size_t i = 0; i < size; ++i)
      w[i] = static_cast<char>('a' + (i + writes.size()) % 26);
    sent += w;
    writes.push_back(std::move(w));
  }
  asio::co_spawn(
      ioc,
      [&, c = client]() -> conn::Task<void> {
        for (const std::string& w : writes) {
          conn::IoResult r =
              co_await c->Write({reinterpret_cast<const uint8_t*>(w.data()), w.size()});
          EXPECT_EQ(r.n, w.size());
          EXPECT_FALSE(r.err) << r.err.text();
        }
        EXPECT_FALSE(c->Close());
      },
      asio::detached);
  auto [got, end] = conn::RunTask(ioc, [&]() -> conn::Task<std::pair<std::string, Error>> {
    auto all = co_await ReadAll(*server, 4096);
    // The client's WebSocket close frame then meets a closed pipe instead of waiting for it.
    server->Close();
    co_return all;
  }());
  EXPECT_TRUE(Is(end, conn::kEOF)) << end.text();
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
}

}  // namespace
}  // namespace tarsel::transport::v2ray_plugin
