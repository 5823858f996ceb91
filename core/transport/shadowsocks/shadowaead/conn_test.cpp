#include "transport/shadowsocks/shadowaead/conn.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "common/net/conn/run_for_test.h"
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

// What one Writer produced, read back by a Conn over those bytes.
std::pair<std::vector<uint8_t>, Error> ReadBack(const CipherPtr& c, std::vector<uint8_t> wire,
                                                size_t piece, size_t read_size = 1 << 20) {
  boost::asio::io_context ioc;
  auto mem = std::make_shared<MemoryConn>(ioc, std::move(wire), read_size);
  Conn reader(mem, c);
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
    // Read back through small reads, reads as large as a chunk, and a source that dribbles.
    for (size_t piece : {size_t{1000}, size_t{16383 + 16}, size_t{65536}}) {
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
}

TEST(AeadConn, ReadFromNeverSendsAZeroChunk) {
  CipherPtr c = Make(Chacha20Poly1305, 32);
  for (size_t size : {size_t{0}, size_t{5}, size_t{40000}}) {
    boost::asio::io_context ioc;
    auto src = std::make_shared<MemoryConn>(ioc, Pattern(size), 3000);
    auto sink = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
    Conn w(sink, c);
    conn::CopyResult r = conn::RunTask(ioc, w.ReadFrom(*src));
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.n, static_cast<int64_t>(size));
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
    auto [got, err] = ReadBack(c, wire, 65536);
    EXPECT_TRUE(Is(err, tc.want)) << tc.what << ": " << err.text();
  }
}

}  // namespace
}  // namespace tarsel::transport::shadowsocks::shadowaead
