// The two data streams on loopback TCP: record sizes on the wire, the version 2 tag in front of
// the first write, the version 3 chains in both directions, and what a bad record does.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowtls/shadow_conn.h"
#include "transport/shadowtls/verified_conn.h"

namespace tarsel::transport::shadowtls {
namespace {

namespace asio = boost::asio;

// Reads records off `c` until `total` payload bytes have come; returns their length fields.
conn::Task<std::vector<size_t>> RecordLengths(conn::Conn& c, size_t total, size_t overhead) {
  std::vector<size_t> lengths;
  size_t payload = 0;
  while (payload < total || lengths.empty()) {
    Result<Bytes> r = co_await ReadFrame(c);
    if (!r) break;
    lengths.push_back(r->size() - kHeaderSize);
    payload += r->size() - kHeaderSize - overhead;
  }
  co_return lengths;
}

Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return b;
}

TEST(ShadowTLSStream, WritesAreCutIntoRecords) {
  struct Case {
    const char* name;
    int version;
    std::optional<std::array<uint8_t, 8>> tag;
    size_t size;
    std::vector<size_t> lengths;
  } cases[] = {
      {"v2 large write", 2, std::nullopt, 40000, {16384, 16384, 7232}},
      {"v2 empty write", 2, std::nullopt, 0, {0}},
      {"v2 first write behind its tag",
       2,
       std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8},
       16380,
       {16384, 4}},
      {"v2 empty first write", 2, std::array<uint8_t, 8>{}, 0, {8}},
      {"v3 large write", 3, std::nullopt, 40000, {16388, 16388, 7236}},
  };
  for (const Case& c : cases) {
    asio::io_context ioc;
    conn::RunTask(ioc, [&]() -> conn::Task<void> {
      auto [a, b] = co_await conn::TcpPair();
      conn::ConnPtr writer;
      if (c.version == 2) {
        writer = std::make_shared<ShadowConn>(a, c.tag);
      } else {
        writer = std::make_shared<VerifiedConn>(a, Hmac("k"), Hmac("k"), std::nullopt);
      }
      const Bytes data = Pattern(c.size);
      conn::IoResult w = co_await writer->Write(data);
      EXPECT_FALSE(w.err) << c.name;
      EXPECT_EQ(w.n, c.size) << c.name;
      const size_t overhead = c.version == 3 ? kTagSize : 0;
      const size_t expected_total = c.size + (c.tag ? 8 : 0);
      std::vector<size_t> lengths = co_await RecordLengths(*b, expected_total, overhead);
      EXPECT_EQ(lengths, c.lengths) << c.name;
    }());
  }
}

// The v3 empty write sends nothing: the next thing on the wire is the following record.
TEST(ShadowTLSStream, EmptyVerifiedWriteSendsNothing) {
  asio::io_context ioc;
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    auto [a, b] = co_await conn::TcpPair();
    VerifiedConn writer(a, Hmac("k"), Hmac("k"), std::nullopt);
    conn::IoResult w = co_await writer.Write({});
    EXPECT_EQ(w.n, 0u);
    EXPECT_FALSE(w.err);
    co_await writer.Write(conn::Bytes("x"));
    Result<Bytes> r = co_await ReadFrame(*b);
    EXPECT_TRUE(r.ok() && r->size() == kHeaderSize + kTagSize + 1);
  }());
}

struct V3Pair {
  std::shared_ptr<VerifiedConn> client, server;
};

V3Pair MakeV3Pair(conn::ConnPtr client_side, conn::ConnPtr server_side) {
  const Bytes random(32, 0x42);
  Hmac c_chain("secret"), s_chain("secret");
  HmacReset(c_chain, random, 'C');
  HmacReset(s_chain, random, 'S');
  return {std::make_shared<VerifiedConn>(client_side, c_chain, s_chain, std::nullopt),
          std::make_shared<VerifiedConn>(server_side, s_chain, c_chain, std::nullopt)};
}

conn::Task<Bytes> ReadExactly(conn::Conn& c, size_t n) {
  Bytes got(n);
  conn::IoResult r = co_await ReadFull(c, got);
  got.resize(r.n);
  co_return got;
}

// Both directions carry several records each (the chains advance per record), and a record
// that arrives a byte at a time, with a read time-out in the middle of it, comes out whole.
TEST(ShadowTLSStream, VerifiedChainsCarryBothWaysThroughSplitsAndTimeouts) {
  asio::io_context ioc;
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    auto [wire_c, wire_s] = co_await conn::TcpPair();
    auto [raw_in, raw_out] = co_await conn::TcpPair();
    // client -> wire_c ... wire_s is read raw here and fed slowly to raw_in -> raw_out (server).
    V3Pair pair = MakeV3Pair(wire_c, raw_out);
    const Bytes first = Pattern(20000), second = Pattern(300);
    co_await pair.client->Write(first);
    co_await pair.client->Write(second);
    // 20,000 bytes leave as two records, 300 as one.
    Bytes wire(first.size() + second.size() + 3 * (kHeaderSize + kTagSize));
    conn::IoResult got = co_await ReadFull(*wire_s, wire);
    EXPECT_FALSE(got.err);
    // Half the bytes at once, then a time-out, then the rest one byte at a time.
    const size_t half = got.n / 2;
    co_await raw_in->Write(std::span(wire).first(half));
    Bytes into(first.size());
    raw_out->SetReadDeadline(conn::Clock::now() + std::chrono::milliseconds(50));
    conn::IoResult r = co_await pair.server->Read(into);
    EXPECT_TRUE(Is(r.err, conn::kTimeout)) << r.err.text();
    raw_out->SetReadDeadline(conn::kNoDeadline);
    for (size_t i = half; i < got.n; ++i)
      co_await raw_in->Write(std::span(wire).subspan(i, 1));
    Bytes received;
    while (received.size() < first.size() + second.size()) {
      Bytes buf(7000);
      conn::IoResult rr = co_await pair.server->Read(buf);
      if (rr.err) {
        ADD_FAILURE() << rr.err.text();
        break;
      }
      received.insert(received.end(), buf.begin(), buf.begin() + static_cast<long>(rr.n));
    }
    Bytes sent = first;
    sent.insert(sent.end(), second.begin(), second.end());
    EXPECT_EQ(received, sent);

    // And back: the server's chain is the client's verify chain.
    co_await pair.server->Write(conn::Bytes("reply one"));
    co_await pair.server->Write(conn::Bytes("reply two"));
    Bytes replies = co_await ReadExactly(*raw_in, 2 * (kHeaderSize + kTagSize + 9));
    co_await wire_s->Write(replies);
    Bytes reply;
    while (reply.size() < 18) {
      Bytes buf(64);
      conn::IoResult cr = co_await pair.client->Read(buf);
      if (cr.err) {
        ADD_FAILURE() << cr.err.text();
        break;
      }
      reply.insert(reply.end(), buf.begin(), buf.begin() + static_cast<long>(cr.n));
    }
    EXPECT_EQ(conn::Text(reply), "reply onereply two");
  }());
}

// One flipped bit anywhere in tag or payload fails the read and answers with one alert record.
TEST(ShadowTLSStream, FlippedBitFailsVerificationAndSendsAlert) {
  for (size_t flip :
       {kHeaderSize, kHeaderSize + 3, kHeaderSize + kTagSize, kHeaderSize + kTagSize + 10}) {
    asio::io_context ioc;
    conn::RunTask(ioc, [&]() -> conn::Task<void> {
      auto [wire_c, wire_s] = co_await conn::TcpPair();
      auto [raw_in, raw_out] = co_await conn::TcpPair();
      V3Pair pair = MakeV3Pair(wire_c, raw_out);
      co_await pair.client->Write(conn::Bytes("0123456789abcdef"));
      Bytes record = co_await ReadExactly(*wire_s, kHeaderSize + kTagSize + 16);
      record[flip] ^= 0x10;
      co_await raw_in->Write(record);
      Bytes buf(64);
      conn::IoResult r = co_await pair.server->Read(buf);
      EXPECT_EQ(r.err.text(), "shadow-tls: application data verification failed") << flip;
      Bytes alert = co_await ReadExactly(*raw_in, 31);
      EXPECT_EQ(alert.size(), 31u);
      alert.resize(5);
      EXPECT_EQ(alert, (Bytes{0x15, 0x03, 0x03, 0x00, 0x1a}));
    }());
  }
}

// Other record types: an alert ends reading as a closed stream with nothing sent back; a
// handshake record fails and is answered with an alert.
TEST(ShadowTLSStream, VerifiedReadOfOtherRecordTypes) {
  struct Case {
    uint8_t type;
    const char* error;
    bool alert_back;
  } cases[] = {
      {kAlert, "shadow-tls: remote alert: use of closed network connection", false},
      {kHandshake, "shadow-tls: unexpected TLS record type: 22", true},
  };
  for (const Case& c : cases) {
    asio::io_context ioc;
    conn::RunTask(ioc, [&]() -> conn::Task<void> {
      auto [a, b] = co_await conn::TcpPair();
      VerifiedConn reader(b, Hmac("k"), Hmac("k"), std::nullopt);
      const Bytes record = {c.type, 3, 3, 0, 2, 1, 2};
      co_await a->Write(record);
      Bytes buf(16);
      conn::IoResult r = co_await reader.Read(buf);
      EXPECT_EQ(r.err.text(), c.error);
      EXPECT_EQ(Is(r.err, conn::kClosed), c.type == kAlert);
      a->SetReadDeadline(conn::Clock::now() + std::chrono::milliseconds(100));
      conn::IoResult back = co_await a->Read(buf);
      EXPECT_EQ(back.n > 0, c.alert_back);
    }());
  }
}

// The version 2 reader hands out record bodies over several reads and refuses other types.
TEST(ShadowTLSStream, ShadowConnReadsBodiesAcrossReads) {
  asio::io_context ioc;
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    auto [a, b] = co_await conn::TcpPair();
    ShadowConn reader(b, std::nullopt, Bytes{'p', 'r', 'e'});
    const Bytes wire = {23, 3, 3, 0, 0, 23, 3, 3, 0, 5, 'h', 'e', 'l', 'l', 'o', 22, 3, 3, 0, 1, 0};
    for (uint8_t x : wire)
      co_await a->Write(std::span(&x, 1));
    std::string got;
    for (;;) {
      Bytes buf(2);
      conn::IoResult r = co_await reader.Read(buf);
      got.append(buf.begin(), buf.begin() + static_cast<long>(r.n));
      if (r.err) {
        EXPECT_EQ(r.err.text(), "shadow-tls: unexpected TLS record type: 22");
        break;
      }
    }
    EXPECT_EQ(got, "prehello");
  }());
}

}  // namespace
}  // namespace tarsel::transport::shadowtls
