#include "transport/shadowsocks/shadowaead/conn.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <functional>
#include <numeric>

#include "common/net/conn/run_for_test.h"
#include "common/net/relay.h"
#include "transport/shadowsocks/crypto/errors.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"

namespace tarsel::transport::shadowsocks::shadowaead {
namespace {

using crypto::MemoryConn;

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return v;
}

CipherPtr Make(Result<CipherPtr> (*make)(std::span<const uint8_t>), size_t key_size) {
  std::vector<uint8_t> key(key_size);
  std::iota(key.begin(), key.end(), 1);
  auto c = make(key);
  EXPECT_TRUE(c.ok());
  return *c;
}

struct CipherCase {
  const char* name;
  Result<CipherPtr> (*make)(std::span<const uint8_t>);
  size_t key;
};

const CipherCase kCiphers[] = {
    {"aes-128-gcm", AESGCM, 16},
    {"aes-192-gcm", AESGCM, 24},
    {"aes-256-gcm", AESGCM, 32},
    {"aes-128-ccm", AESCCM, 16},
    {"aes-256-ccm", AESCCM, 32},
    {"chacha20-poly1305", Chacha20Poly1305, 32},
    {"xchacha20-poly1305", XChacha20Poly1305, 32},
};

// Reads everything a reader gives until an error; returns bytes and the error.
conn::Task<std::pair<std::vector<uint8_t>, Error>> ReadAll(conn::Conn& c, size_t piece) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(piece);
  for (;;) {
    conn::IoResult r = co_await c.Read(buf);
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
    if (r.err) co_return std::make_pair(out, r.err);
  }
}

// A replaceable layer that counts what passes, as the statistics tracker does.
class CountingConn final : public conn::Conn {
 public:
  struct Counter final : conn::ByteCounter {
    void Count(int64_t n) override { total += n; }
    int64_t total = 0;
  };

  explicit CountingConn(conn::ConnPtr inner) : inner_(std::move(inner)) {}
  conn::Executor get_executor() override { return inner_->get_executor(); }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override {
    conn::IoResult r = co_await inner_->Read(p);
    read.Count(static_cast<int64_t>(r.n));
    co_return r;
  }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override {
    conn::IoResult r = co_await inner_->Write(p);
    written.Count(static_cast<int64_t>(r.n));
    co_return r;
  }
  Error Close() override { return inner_->Close(); }
  conn::Addr LocalAddr() override { return inner_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return inner_->RemoteAddr(); }
  Error SetReadDeadline(conn::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return inner_->SetWriteDeadline(t); }
  conn::Conn* Upstream() override { return inner_.get(); }
  bool ReaderReplaceable() override { return true; }
  bool WriterReplaceable() override { return true; }
  conn::ByteCounter* ReadCounter() override { return &read; }
  conn::ByteCounter* WriteCounter() override { return &written; }

  Counter read;
  Counter written;

 private:
  conn::ConnPtr inner_;
};

// How ReadBack takes the bytes out, besides reads of a given size: WriteTo into a recording
// connection, or WriteTo between loopback TCP connections, where it opens the chunks in place
// and writes to the socket itself.
constexpr size_t kMovedByWriteTo = 0;
constexpr size_t kMovedOverTcp = SIZE_MAX;

conn::Task<std::pair<std::vector<uint8_t>, Error>> MoveOverTcp(const CipherPtr& c,
                                                               const std::vector<uint8_t>& wire,
                                                               std::shared_ptr<SaltFilter> salts) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  auto in = co_await conn::TcpPair();
  auto out = co_await conn::TcpPair();
  asio::co_spawn(
      ex,
      [&wire, feed = in.first]() -> conn::Task<void> {
        co_await feed->Write(wire);
        (void)feed->CloseWrite();
      },
      asio::detached);
  std::vector<uint8_t> got;
  bool drained = false;
  asio::co_spawn(
      ex,
      [&, drain = out.second]() -> conn::Task<void> {
        auto all = co_await ReadAll(*drain, 65536);
        got = std::move(all.first);
        drained = true;
      },
      asio::detached);
  Conn reader(in.second, c, std::move(salts));
  CountingConn::Counter moved;
  conn::CopyResult r = co_await reader.WriteTo(*out.first, moved);
  (void)out.first->CloseWrite();
  while (!drained)
    co_await asio::post(ex, asio::use_awaitable);
  EXPECT_EQ(moved.total, r.n);
  EXPECT_EQ(static_cast<size_t>(r.n), got.size());
  co_return std::make_pair(got, r.err ? r.err : conn::kEOF);
}

// What one Writer produced, read back by a Conn over those bytes: by reads of `piece` bytes or
// moved by WriteTo (see above), whose clean end shows as kEOF. With `salts` the reader is a
// server's that records the salts it accepts there.
std::pair<std::vector<uint8_t>, Error> ReadBack(const CipherPtr& c, std::vector<uint8_t> wire,
                                                size_t piece, size_t read_size = 1 << 20,
                                                std::shared_ptr<SaltFilter> salts = nullptr) {
  boost::asio::io_context ioc;
  if (piece == kMovedOverTcp) return conn::RunTask(ioc, MoveOverTcp(c, wire, std::move(salts)));
  auto mem = std::make_shared<MemoryConn>(ioc, std::move(wire), read_size);
  Conn reader(mem, c, std::move(salts));
  if (piece == kMovedByWriteTo) {
    MemoryConn sink(ioc, {});
    CountingConn::Counter moved;
    conn::CopyResult r = conn::RunTask(ioc, reader.WriteTo(sink, moved));
    EXPECT_EQ(moved.total, r.n);
    EXPECT_EQ(static_cast<size_t>(r.n), sink.Written().size());
    return {sink.Written(), r.err ? r.err : conn::kEOF};
  }
  return conn::RunTask(ioc, ReadAll(reader, piece));
}

TEST(AeadConn, RoundTripsEveryCipherWithSaltSizeAndChunking) {
  const auto data = Pattern(100000);
  for (const auto& cc : kCiphers) {
    SCOPED_TRACE(cc.name);
    CipherPtr c = Make(cc.make, cc.key);
    EXPECT_EQ(c->SaltSize(), cc.key);
    boost::asio::io_context ioc;
    auto mem = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
    Conn w(mem, c);
    conn::IoResult r = conn::RunTask(ioc, w.Write(data));
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.n, data.size());
    // The salt alone, then whole chunks: six of 16383 bytes and one of 1702.
    ASSERT_GE(mem->writes.size(), 2u);
    EXPECT_EQ(mem->writes[0].size(), cc.key);
    EXPECT_EQ(mem->Written().size(), cc.key + 6 * (16383 + 34) + 1702 + 34);
    // Read back through small reads, reads as large as a chunk, a source that dribbles, and
    // WriteTo both ways.
    for (size_t piece :
         {size_t{1000}, size_t{16383 + 16}, size_t{65536}, kMovedByWriteTo, kMovedOverTcp}) {
      auto [got, err] = ReadBack(c, mem->Written(), piece, piece == 1000 ? 7 : 1 << 20);
      EXPECT_TRUE(Is(err, conn::kEOF)) << err.text();
      EXPECT_TRUE(got == data) << "piece " << piece;
    }
  }
}

TEST(AeadConn, ZeroChunkIsReportedAndTheStreamStaysAligned) {
  CipherPtr c = Make(AESGCM, 16);
  boost::asio::io_context ioc;
  auto mem = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
  Conn w(mem, c);
  const std::vector<uint8_t> abc = {'a', 'b', 'c'};
  EXPECT_EQ(conn::RunTask(ioc, w.Write(abc)).n, 3u);
  EXPECT_EQ(conn::RunTask(ioc, w.Write({})).n, 0u);
  EXPECT_EQ(mem->writes.back().size(), 2u + 16u);
  EXPECT_EQ(conn::RunTask(ioc, w.Write(abc)).n, 3u);

  auto mem2 = std::make_shared<MemoryConn>(ioc, mem->Written());
  Conn r(mem2, c);
  std::vector<uint8_t> buf(100);
  conn::IoResult a = conn::RunTask(ioc, r.Read(buf));
  EXPECT_EQ(a.n, 3u);
  EXPECT_FALSE(a.err);
  conn::IoResult z = conn::RunTask(ioc, r.Read(buf));
  EXPECT_TRUE(Is(z.err, kZeroChunk));
  conn::IoResult b = conn::RunTask(ioc, r.Read(buf));
  EXPECT_EQ(b.n, 3u);
  EXPECT_EQ(buf[0], 'a');

  // WriteTo delivers what came before and stops there.
  auto [moved, err] = ReadBack(c, mem->Written(), kMovedByWriteTo);
  EXPECT_EQ(moved, abc);
  EXPECT_TRUE(Is(err, kZeroChunk)) << err.text();
}

TEST(AeadConn, ReadFromNeverSendsAZeroChunk) {
  CipherPtr c = Make(Chacha20Poly1305, 32);
  for (size_t size : {size_t{0}, size_t{5}, size_t{40000}}) {
    boost::asio::io_context ioc;
    auto src = std::make_shared<MemoryConn>(ioc, Pattern(size), 3000);
    auto sink = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
    Conn w(sink, c);
    CountingConn::Counter moved;
    conn::CopyResult r = conn::RunTask(ioc, w.ReadFrom(*src, moved));
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.n, static_cast<int64_t>(size));
    EXPECT_EQ(moved.total, r.n);
    // An empty source leaves the salt alone on the wire; the peer sees a clean end.
    if (size == 0) {
      EXPECT_EQ(sink->Written().size(), 32u);
    }
    auto [got, err] = ReadBack(c, sink->Written(), 65536);
    EXPECT_TRUE(Is(err, conn::kEOF)) << err.text();
    EXPECT_TRUE(got == Pattern(size));
  }
}

// A wire made by hand: salt, then chunks with the given length fields and payloads.
std::vector<uint8_t> HandMade(const CipherPtr& c,
                              const std::vector<std::pair<uint16_t, size_t>>& chunks) {
  std::vector<uint8_t> wire(c->SaltSize(), 0x42);
  auto aead = *c->Encrypter(wire);
  Nonce nonce(aead->NonceSize());
  for (auto [field, n] : chunks) {
    std::vector<uint8_t> len = {static_cast<uint8_t>(field >> 8), static_cast<uint8_t>(field)};
    std::vector<uint8_t> out(2 + 16);
    aead->Seal(out.data(), nonce.Bytes(), len);
    nonce.Increment();
    wire.insert(wire.end(), out.begin(), out.end());
    std::vector<uint8_t> payload = Pattern(n);
    out.resize(n + 16);
    aead->Seal(out.data(), nonce.Bytes(), payload);
    nonce.Increment();
    wire.insert(wire.end(), out.begin(), out.end());
  }
  return wire;
}

TEST(AeadConn, ReaderFailures) {
  CipherPtr c = Make(AESGCM, 16);
  // The two top bits of the length are ignored.
  {
    auto [got, err] = ReadBack(c, HandMade(c, {{0xC005, 5}}), 100);
    EXPECT_EQ(got, Pattern(5));
    EXPECT_TRUE(Is(err, conn::kEOF));
  }
  const auto good = HandMade(c, {{100, 100}, {50, 50}});
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    const Error& want;
  } cases[] = {
      {"cut inside the salt", [](auto& w) { w.resize(7); }, crypto::kUnexpectedEOF},
      {"cut inside a length", [](auto& w) { w.resize(16 + 5); }, crypto::kUnexpectedEOF},
      {"cut inside a payload", [](auto& w) { w.resize(16 + 18 + 50); }, crypto::kUnexpectedEOF},
      {"flipped payload bit", [](auto& w) { w[16 + 18 + 3] ^= 1; }, crypto::kAuthFailed},
      {"flipped length bit", [](auto& w) { w[16] ^= 0x80; }, crypto::kAuthFailed},
      {"empty", [](auto& w) { w.clear(); }, conn::kEOF},
  };
  for (const auto& tc : cases) {
    auto wire = good;
    tc.change(wire);
    for (size_t piece : {size_t{65536}, kMovedByWriteTo, kMovedOverTcp}) {
      auto [got, err] = ReadBack(c, wire, piece);
      EXPECT_TRUE(Is(err, tc.want)) << tc.what << " (piece " << piece << "): " << err.text();
    }
  }
}

// A server that keeps the salts it accepted serves a recorded stream once: sent again, by any
// way of reading, it fails before a byte comes out. A stream that does not authenticate leaves
// no salt behind, so a forger cannot spend a real client's salt.
TEST(AeadConn, AServerServesARecordedStreamOnlyOnce) {
  CipherPtr c = Make(AESGCM, 16);
  const auto data = Pattern(40000);
  auto record = [&] {
    boost::asio::io_context ioc;
    auto mem = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
    Conn w(mem, c);
    EXPECT_FALSE(conn::RunTask(ioc, w.Write(data)).err);
    return mem->Written();
  };
  for (size_t piece : {size_t{1000}, kMovedByWriteTo, kMovedOverTcp}) {
    SCOPED_TRACE(piece);
    auto salts = std::make_shared<SaltFilter>();
    const auto wire = record();
    auto [first, first_err] = ReadBack(c, wire, piece, 1 << 20, salts);
    EXPECT_TRUE(Is(first_err, conn::kEOF)) << first_err.text();
    EXPECT_TRUE(first == data);
    auto [again, again_err] = ReadBack(c, wire, piece, 1 << 20, salts);
    EXPECT_TRUE(Is(again_err, kReplayedSalt)) << again_err.text();
    EXPECT_TRUE(again.empty()) << again.size() << " bytes of a replay came out";

    auto fresh = record();
    auto forged = fresh;
    forged[16 + 3] ^= 1;  // the first length's ciphertext
    EXPECT_TRUE(Is(ReadBack(c, forged, piece, 1 << 20, salts).second, crypto::kAuthFailed));
    auto [real, real_err] = ReadBack(c, fresh, piece, 1 << 20, salts);
    EXPECT_TRUE(Is(real_err, conn::kEOF)) << real_err.text();
    EXPECT_TRUE(real == data);
  }
}

// Between two sockets WriteTo opens many chunks per read and writes them at once: a bulk stream
// of the small chunks some servers send (v2ray about 2 KiB, others far less) holds more chunks in
// one read than one write takes, and the reads that fill the block make it grow.
TEST(AeadConn, WriteToOverTcpMovesBulkStreamsOfSmallChunksWhole) {
  CipherPtr c = Make(AESGCM, 16);
  for (size_t chunk : {size_t{2014}, size_t{100}, size_t{1}}) {
    std::vector<std::pair<uint16_t, size_t>> chunks((4 << 20) / (chunk + 34),
                                                    {static_cast<uint16_t>(chunk), chunk});
    std::vector<uint8_t> want;
    for (size_t i = 0; i < chunks.size(); ++i) {
      const auto payload = Pattern(chunk);
      want.insert(want.end(), payload.begin(), payload.end());
    }
    auto [got, err] = ReadBack(c, HandMade(c, chunks), kMovedOverTcp);
    EXPECT_TRUE(Is(err, conn::kEOF)) << chunk << ": " << err.text();
    EXPECT_TRUE(got == want) << chunk;
  }
}

conn::Task<void> WriteInPieces(conn::Conn& c, std::span<const uint8_t> data, size_t piece) {
  for (size_t off = 0; off < data.size(); off += piece) {
    conn::IoResult w = co_await c.Write(data.subspan(off, std::min(piece, data.size() - off)));
    EXPECT_FALSE(w.err) << w.err.text();
    if (w.err) co_return;
  }
}

// app <-> [inbound | relay | counting layer | cipher] <-> TCP <-> cipher server. The relay hands
// both directions to the cipher connection, which reads and writes the sockets itself: every
// byte arrives in order both ways, the bytes an earlier read left behind go first, and the
// counting layer the relay went past still counts everything. The server writes its chunks in
// the sizes servers use (v2ray sends about 2 KiB per chunk) and in tiny ones, so that one read
// holds more chunks than one write takes and the stream's block grows for bulk data.
TEST(AeadConn, TheRelayMovesBothDirectionsOverTcpWholeAndCounted) {
  for (size_t down_piece : {size_t{100000}, size_t{2014}, size_t{100}}) {
    SCOPED_TRACE(down_piece);
    CipherPtr c = Make(AESGCM, 16);
    boost::asio::io_context ioc;
    conn::RunTask(ioc, [&]() -> conn::Task<void> {
      namespace asio = boost::asio;
      auto app_side = co_await conn::TcpPair();
      auto wire = co_await conn::TcpPair();
      std::shared_ptr<conn::Conn> app = app_side.first;
      auto client = std::make_shared<Conn>(wire.first, c);
      Conn server(wire.second, c);

      const auto greeting = Pattern(100);
      conn::IoResult greeted = co_await server.Write(greeting);
      EXPECT_FALSE(greeted.err);
      std::vector<uint8_t> head(10);
      conn::IoResult h = co_await client->Read(head);
      EXPECT_EQ(h.n, head.size());

      auto counted = std::make_shared<CountingConn>(client);
      bool relay_done = false;
      auto ex = co_await asio::this_coro::executor;
      asio::co_spawn(
          ex,
          [&, inbound = app_side.second, counted]() -> conn::Task<void> {
            co_await common::net::Relay(inbound, counted);
            relay_done = true;
          },
          asio::detached);

      const auto up = Pattern((3 << 20) + 12345);
      asio::co_spawn(
          ex,
          [&]() -> conn::Task<void> {
            co_await WriteInPieces(*app, up, 70001);
            EXPECT_FALSE(app->CloseWrite());
          },
          asio::detached);
      auto uploaded = co_await ReadAll(server, 65536);
      EXPECT_TRUE(Is(uploaded.second, conn::kEOF)) << uploaded.second.text();
      EXPECT_TRUE(uploaded.first == up);

      const auto down = Pattern(5 << 20);
      asio::co_spawn(
          ex,
          [&]() -> conn::Task<void> {
            co_await WriteInPieces(server, down, down_piece);
            EXPECT_FALSE(server.Close());
          },
          asio::detached);
      auto downloaded = co_await ReadAll(*app, 65536);
      EXPECT_TRUE(Is(downloaded.second, conn::kEOF)) << downloaded.second.text();
      std::vector<uint8_t> want(greeting.begin() + 10, greeting.end());
      want.insert(want.end(), down.begin(), down.end());
      EXPECT_TRUE(downloaded.first == want);

      while (!relay_done)
        co_await asio::post(ex, asio::use_awaitable);
      EXPECT_EQ(counted->written.total, static_cast<int64_t>(up.size()));
      EXPECT_EQ(counted->read.total, static_cast<int64_t>(want.size()));
    }());
  }
}

// The 2022 format's chunks carry 16-bit lengths: a 65535-byte chunk (larger than the first
// receive block) is read whole with full lengths, and read with the classic 14-bit mask it
// fails to authenticate instead of being cut short.
TEST(Reader, FullLengthChunksArriveWhole) {
  const std::vector<uint8_t> key(16, 9);
  const auto payload = Pattern(65535);
  auto sealer = std::move(*common::crypto::NewAesGcm(key));
  Nonce nonce(12);
  std::vector<uint8_t> wire(2 + 16 + payload.size() + 16);
  const uint8_t length[2] = {0xff, 0xff};
  sealer->Seal(wire.data(), nonce.Bytes(), length);
  nonce.Increment();
  sealer->Seal(wire.data() + 2 + 16, nonce.Bytes(), payload);
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "full lengths" : "classic lengths");
    boost::asio::io_context ioc;
    MemoryConn source(ioc, wire, 1000);
    Reader r(source, std::move(*common::crypto::NewAesGcm(key)));
    if (full) r.UseFullLength();
    std::vector<uint8_t> got(70000);
    auto read = conn::RunTask(ioc, r.Read(got));
    if (full) {
      ASSERT_FALSE(read.err) << read.err.text();
      got.resize(read.n);
      EXPECT_EQ(got, payload);
    } else {
      EXPECT_TRUE(Is(read.err, crypto::kAuthFailed)) << read.err.text();
    }
  }
}

}  // namespace
}  // namespace tarsel::transport::shadowsocks::shadowaead
