// How the engine's own TLS client and server give the records they receive to their reads:
// every byte in order whatever the record sizes, the reads' sizes and how the stream below
// cuts the records (whole records several at a time, or a few bytes per read); several records
// already received go to one large read, and none past the first once a layer asked for one
// record per read.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "component/tls/engine/conn.h"
#include "component/tls/server/conn.h"
#include "component/tls/server/ech_test_keys.h"

// A namespace of its own: the tests of this directory are compiled as one unit.
namespace tarsel::component::tls::engine_reads {
namespace {

namespace nc = common::net::conn;
namespace asio = boost::asio;

// The stream below with each read cut to at most `limit` bytes, so that records arrive in
// pieces.
class CutReads final : public nc::Conn {
 public:
  CutReads(nc::ConnPtr inner, size_t limit) : inner_(std::move(inner)), limit_(limit) {}
  nc::Executor get_executor() override { return inner_->get_executor(); }
  nc::Task<nc::IoResult> Read(std::span<uint8_t> p) override {
    return inner_->Read(p.first(std::min(p.size(), limit_)));
  }
  nc::Task<nc::IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }
  Error Close() override { return inner_->Close(); }
  nc::Addr LocalAddr() override { return inner_->LocalAddr(); }
  nc::Addr RemoteAddr() override { return inner_->RemoteAddr(); }
  Error SetReadDeadline(nc::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(nc::Deadline t) override { return inner_->SetWriteDeadline(t); }
  nc::Conn* Upstream() override { return inner_.get(); }

 private:
  nc::ConnPtr inner_;
  size_t limit_;
};

enum class Reader { kClient, kServer };

struct Case {
  const char* name;
  std::vector<size_t> writes;  // the writer's writes, in bytes (each one record or more)
  size_t read_size;            // the reader's reads
  size_t cut;                  // the most bytes one read from the stream below gives
  bool one_record_per_read = false;
};

struct Received {
  Error err;
  std::string sent;
  std::string got;
  std::vector<size_t> reads;  // the bytes each read gave
};

// Bytes that show a misplaced or repeated piece.
std::string Pattern(size_t n, size_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>('a' + (i * 7 + seed * 13) % 26);
  return s;
}

nc::Task<void> Pause(int ms) {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await t.async_wait(asio::use_awaitable);
}

// The writer sends everything and closes before the reader starts, so that all of it is
// waiting in the reader's socket; the reader reads until the end.
Received Carry(Reader reader, const Case& c) {
  asio::io_context ioc;
  Received out;
  for (size_t i = 0; i < c.writes.size(); ++i)
    out.sent += Pattern(c.writes[i], i);
  nc::RunTask(ioc, [&]() -> nc::Task<void> {
    auto [client_raw, server_raw] = co_await nc::TcpPair();
    const size_t client_cut = reader == Reader::kClient ? c.cut : SIZE_MAX;
    const size_t server_cut = reader == Reader::kServer ? c.cut : SIZE_MAX;
    auto server =
        std::make_shared<server::Conn>(std::make_shared<CutReads>(server_raw, server_cut));
    bool server_ready = false;
    Error server_err;
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [&]() -> nc::Task<void> {
          auto message = co_await server->ReadClientHello();
          auto hello = message ? server::ParseClientHello(*message)
                               : Result<server::ClientHelloInfo>(message.error());
          if (!hello) {
            server_err = hello.error();
          } else {
            server_err = co_await server->Handshake(*hello, *message,
                                                    server::testing::SelfSignedTestCredential());
          }
          server_ready = true;
        },
        asio::detached);
    auto config = std::make_shared<ca::TLSConfig>();
    config->ServerName = "reads.example";
    config->InsecureSkipVerify = true;
    auto client = engine::Client(std::make_shared<CutReads>(client_raw, client_cut), config);
    out.err = co_await client->HandshakeContext(nullptr);
    while (!server_ready)
      co_await Pause(2);
    if (out.err || (out.err = server_err)) co_return;

    nc::Conn& writer = reader == Reader::kClient ? static_cast<nc::Conn&>(*server) : *client;
    nc::Conn& reading = reader == Reader::kClient ? static_cast<nc::Conn&>(*client) : *server;
    size_t at = 0;
    for (size_t n : c.writes) {
      nc::IoResult w = co_await writer.Write(
          std::span(reinterpret_cast<const uint8_t*>(out.sent.data()) + at, n));
      if ((out.err = w.err)) co_return;
      at += n;
    }
    writer.Close();
    co_await Pause(50);

    RawHandover& handover = reader == Reader::kClient ? static_cast<RawHandover&>(*client)
                                                      : static_cast<RawHandover&>(*server);
    if (c.one_record_per_read) handover.ReadOneRecordAtATime();
    std::vector<uint8_t> buf(c.read_size);
    for (;;) {
      nc::IoResult r = co_await reading.Read(buf);
      if (r.n > 0) {
        out.got.append(reinterpret_cast<const char*>(buf.data()), r.n);
        out.reads.push_back(r.n);
      }
      if (r.err) {
        if (!Is(r.err, nc::kEOF)) out.err = r.err;
        break;
      }
    }
    reading.Close();
  }());
  return out;
}

TEST(EngineReads, EveryByteInOrderHoweverTheRecordsArriveAndAreRead) {
  const std::vector<Case> cases = {
      {"many small records, one large read each time", std::vector<size_t>(300, 7), 65536,
       SIZE_MAX},
      {"many small records, tiny reads", std::vector<size_t>(50, 13), 5, SIZE_MAX},
      {"full records, reads of two records' room",
       {16384, 16384, 16384, 16385, 40000},
       32768,
       SIZE_MAX},
      {"full records, reads smaller than one", {100000}, 1000, SIZE_MAX},
      {"records cut into pieces below", {16384, 3, 20000, 1, 5000}, 65536, 700},
      {"records cut into a few bytes each, tiny reads", {3000, 17, 300}, 7, 3},
      {"empty writes between", {0, 10, 0, 0, 20}, 64, SIZE_MAX},
  };
  for (Reader reader : {Reader::kClient, Reader::kServer}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(reader == Reader::kClient ? "client reads: " : "server reads: ") +
                   c.name);
      const Received r = Carry(reader, c);
      ASSERT_FALSE(r.err) << r.err.text();
      EXPECT_EQ(r.got.size(), r.sent.size());
      EXPECT_TRUE(r.got == r.sent);
      for (size_t n : r.reads)
        EXPECT_LE(n, c.read_size);
    }
  }
}

TEST(EngineReads, ReceivedRecordsGoToOneReadUnlessOneRecordPerReadWasAsked) {
  const std::vector<size_t> small(300, 7);
  for (Reader reader : {Reader::kClient, Reader::kServer}) {
    SCOPED_TRACE(reader == Reader::kClient ? "client reads" : "server reads");
    const Received together = Carry(reader, {"together", small, 65536, SIZE_MAX});
    ASSERT_FALSE(together.err) << together.err.text();
    EXPECT_EQ(together.got, together.sent);
    // All were waiting in the socket: a read takes every record it has received.
    EXPECT_LT(together.reads.size(), small.size() / 10);

    const Received apart = Carry(reader, {"apart", small, 65536, SIZE_MAX, true});
    ASSERT_FALSE(apart.err) << apart.err.text();
    EXPECT_EQ(apart.got, apart.sent);
    EXPECT_EQ(apart.reads, small);
  }
}

}  // namespace
}  // namespace tarsel::component::tls::engine_reads
