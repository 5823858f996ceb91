// The record layer: framing, partial reads, the record faults and the rekey at the counter wrap,
// plus the padding parameters the handshakes draw from.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <numeric>

#include "common/crypto/errors.h"
#include "common/net/conn/run_for_test.h"
#include "transport/vless/encryption/common_conn.h"
#include "transport/vless/encryption/errors.h"
#include "transport/vless/encryption/memory_conn_for_test.h"
#include "transport/vless/encryption/padding.h"
#include "transport/vless/encryption/record_header.h"

namespace tarsel::transport::vless::encryption {
namespace {

namespace conn = common::net::conn;
using Bytes = std::vector<uint8_t>;

const Bytes kUnited(96, 7);
const Bytes kContext = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// A connection as after a handshake: this side seals with `send_context`, opens with
// `receive_context`.
std::shared_ptr<CommonConn> KeyedConn(conn::ConnPtr inner, const Bytes& send_context,
                                      const Bytes& receive_context) {
  auto c = std::make_shared<CommonConn>(std::move(inner), true);
  c->set_united_key(kUnited);
  c->set_aead(CounterAead(send_context, kUnited, true));
  c->set_peer_aead(CounterAead(receive_context, kUnited, true));
  return c;
}

Bytes RecordPattern(size_t n) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), uint8_t{1});
  return b;
}

// The bytes a peer keyed with kContext sends for these plaintexts, one write per record.
Bytes SealedStream(boost::asio::io_context& ioc, const std::vector<Bytes>& plaintexts) {
  auto sink = std::make_shared<MemoryConn>(ioc, Bytes{});
  auto writer = KeyedConn(sink, kContext, kContext);
  for (const Bytes& p : plaintexts) {
    conn::IoResult r = conn::RunTask(ioc, writer->Write(p));
    EXPECT_FALSE(r.err) << r.err.text();
  }
  Bytes all;
  for (const auto& w : sink->writes)
    all.insert(all.end(), w.begin(), w.end());
  return all;
}

conn::Task<Bytes> ReadAll(conn::Conn& c, size_t n, Error& err) {
  Bytes out(n);
  size_t got = 0;
  while (got < n) {
    conn::IoResult r = co_await c.Read(std::span(out).subspan(got));
    got += r.n;
    if (r.err) {
      err = r.err;
      break;
    }
  }
  out.resize(got);
  co_return out;
}

TEST(RecordHeader, AcceptsOnlyApplicationDataOfAValidLength) {
  struct Case {
    std::array<uint8_t, 5> header;
    bool valid;
    std::string text;
  };
  const Case cases[] = {
      {{0x17, 3, 3, 0, 17}, true, ""},
      {{0x17, 3, 3, 0x42, 0x68}, true, ""},  // 17000
      {{0x17, 3, 3, 0, 16}, false, "invalid header: [23 3 3 0 16]"},
      {{0x17, 3, 3, 0x42, 0x69}, false, "invalid header: [23 3 3 66 105]"},
      {{0x16, 3, 3, 0, 100}, false, "invalid header: [22 3 3 0 100]"},
      {{0x17, 3, 1, 0, 100}, false, "invalid header: [23 3 1 0 100]"},
  };
  for (const Case& c : cases) {
    auto r = DecodeHeader(c.header);
    EXPECT_EQ(r.ok(), c.valid) << c.text;
    if (!c.valid) {
      EXPECT_EQ(r.error().text(), c.text);
      EXPECT_TRUE(Is(r.error(), kInvalidHeader));
    }
  }
}

TEST(CommonConnWrite, SplitsIntoRecordsOfAtMost8192Bytes) {
  boost::asio::io_context ioc;
  auto sink = std::make_shared<MemoryConn>(ioc, Bytes{});
  auto c = KeyedConn(sink, kContext, kContext);
  conn::IoResult r = conn::RunTask(ioc, c->Write(RecordPattern(20000)));
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.n, 20000u);
  ASSERT_EQ(sink->writes.size(), 3u);
  const size_t lengths[] = {8208, 8208, 3632};
  for (size_t i = 0; i < 3; ++i) {
    const Bytes& w = sink->writes[i];
    ASSERT_EQ(w.size(), 5 + lengths[i]);
    EXPECT_EQ(w[0], 0x17);
    EXPECT_EQ((size_t{w[3]} << 8 | w[4]), lengths[i]);
  }
  // And a reader keyed the same way gets the bytes back.
  Bytes stream;
  for (const auto& w : sink->writes)
    stream.insert(stream.end(), w.begin(), w.end());
  auto reader = KeyedConn(std::make_shared<MemoryConn>(ioc, stream, 1000), kContext, kContext);
  Error err;
  EXPECT_EQ(conn::RunTask(ioc, ReadAll(*reader, 20000, err)), RecordPattern(20000));
  EXPECT_FALSE(err);
}

TEST(CommonConnWrite, PreWriteGoesOutWithTheFirstRecordOnly) {
  boost::asio::io_context ioc;
  auto sink = std::make_shared<MemoryConn>(ioc, Bytes{});
  auto c = KeyedConn(sink, kContext, kContext);
  c->set_pre_write(Bytes(16, 0xAB));
  (void)conn::RunTask(ioc, c->Write(RecordPattern(10)));
  (void)conn::RunTask(ioc, c->Write(RecordPattern(10)));
  ASSERT_EQ(sink->writes.size(), 2u);
  EXPECT_EQ(sink->writes[0].size(), 16 + 5 + 26u);
  EXPECT_EQ(sink->writes[0][16], 0x17);
  EXPECT_EQ(sink->writes[1].size(), 5 + 26u);
}

TEST(CommonConnRead, SmallDestinationKeepsTheRestOfTheRecord) {
  boost::asio::io_context ioc;
  const Bytes stream = SealedStream(ioc, {RecordPattern(100)});
  auto mem = std::make_shared<MemoryConn>(ioc, stream);
  auto c = KeyedConn(mem, kContext, kContext);
  std::array<uint8_t, 10> small{};
  conn::IoResult r = conn::RunTask(ioc, c->Read(small));
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.n, 10u);
  EXPECT_TRUE(std::equal(small.begin(), small.end(), RecordPattern(100).begin()));
  const size_t consumed = mem->consumed();
  Error err;
  Bytes rest = conn::RunTask(ioc, ReadAll(*c, 90, err));
  EXPECT_FALSE(err);
  const Bytes all = RecordPattern(100);
  EXPECT_EQ(rest, Bytes(all.begin() + 10, all.end()));
  EXPECT_EQ(mem->consumed(), consumed);  // served from the record already read
}

TEST(CommonConnRead, RecordFaults) {
  boost::asio::io_context ioc;
  const Bytes good = SealedStream(ioc, {RecordPattern(40)});
  // Largest length a reader takes: a record sealed by hand with 16984 plaintext bytes.
  Bytes largest(5 + 17000);
  PutHeader(largest.data(), 17000);
  CounterAead(kContext, kUnited, true)
      .Seal(largest.data() + 5, Bytes(16984, 9), std::span<const uint8_t>(largest.data(), 5));

  struct Case {
    std::string name;
    Bytes stream;
    std::string error;  // empty: the record opens
    size_t plaintext;
  };
  auto with = [&](size_t at, uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  const Case cases[] = {
      {"good record", good, "", 40},
      {"largest length", largest, "", 16984},
      {"wrong type", with(0, 0x16), "invalid header: [22 3 3 0 56]", 0},
      {"wrong version", with(2, 0x01), "invalid header: [23 3 1 0 56]", 0},
      {"length 16", with(4, 16), "invalid header: [23 3 3 0 16]", 0},
      {"length 17001",
       [&] {
         Bytes b = with(3, 0x42);
         b[4] = 0x69;
         return b;
       }(),
       "invalid header: [23 3 3 66 105]", 0},
      {"tampered body", with(20, good[20] ^ 1), common::crypto::kAuthFailed.text(), 0},
      {"tampered header", with(4, 57), "unexpected EOF", 0},
      {"cut body", Bytes(good.begin(), good.end() - 1), "unexpected EOF", 0},
      {"cut header", Bytes(good.begin(), good.begin() + 3), "unexpected EOF", 0},
      {"nothing", Bytes{}, "EOF", 0},
  };
  for (const Case& tc : cases) {
    auto c = KeyedConn(std::make_shared<MemoryConn>(ioc, tc.stream, 7), kContext, kContext);
    Bytes out(20000);
    conn::IoResult r = conn::RunTask(ioc, c->Read(out));
    EXPECT_EQ(r.err.text(), tc.error) << tc.name;
    EXPECT_EQ(r.n, tc.plaintext) << tc.name;
  }
}

TEST(CommonConnRead, AuthenticationFailureAdvancesTheCounter) {
  boost::asio::io_context ioc;
  Bytes stream = SealedStream(ioc, {RecordPattern(40), RecordPattern(50)});
  stream[10] ^= 1;  // first record
  auto c = KeyedConn(std::make_shared<MemoryConn>(ioc, stream), kContext, kContext);
  Bytes out(100);
  conn::IoResult r = conn::RunTask(ioc, c->Read(out));
  EXPECT_TRUE(Is(r.err, common::crypto::kAuthFailed));
  r = conn::RunTask(ioc, c->Read(out));
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.n, 50u);
}

TEST(CommonConnRead, PeerPaddingBlockIsCheckedFirst) {
  boost::asio::io_context ioc;
  for (bool tamper : {false, true}) {
    // The peer's padding block (its length field already read) and then one record.
    CounterAead sealer(kContext, kUnited, true);
    Bytes block(60);
    SealPaddingBlock(sealer, 60, block.data());
    Bytes stream(block.begin() + 18, block.end());
    if (tamper) stream[3] ^= 1;
    Bytes record(5 + 30 + 16);
    PutHeader(record.data(), 46);
    sealer.Seal(record.data() + 5, RecordPattern(30), std::span<const uint8_t>(record.data(), 5));
    stream.insert(stream.end(), record.begin(), record.end());

    auto c = std::make_shared<CommonConn>(std::make_shared<MemoryConn>(ioc, stream), true);
    c->set_united_key(kUnited);
    CounterAead peer(kContext, kUnited, true);
    Bytes length(2);
    ASSERT_FALSE(peer.Open(length.data(), std::span<const uint8_t>(block.data(), 18)));
    EXPECT_EQ((size_t{length[0]} << 8 | length[1]), 42u);
    c->set_peer_aead(std::move(peer));
    c->set_peer_padding(42);
    Bytes out(100);
    conn::IoResult r = conn::RunTask(ioc, c->Read(out));
    if (tamper) {
      EXPECT_TRUE(Is(r.err, common::crypto::kAuthFailed));
    } else {
      EXPECT_FALSE(r.err) << r.err.text();
      EXPECT_EQ(r.n, 30u);
    }
  }
}

TEST(CommonConnWrite, FailedWriteReportsNothingWritten) {
  boost::asio::io_context ioc;
  auto pair = conn::RunTask(ioc, conn::TcpPair());
  (void)pair.first->Close();
  auto c = KeyedConn(pair.first, kContext, kContext);
  conn::IoResult r = conn::RunTask(ioc, c->Write(RecordPattern(100)));
  EXPECT_TRUE(r.err);
  EXPECT_EQ(r.n, 0u);
}

// Both directions cross the counter wrap: the record under the all-zero nonce keys the next
// cipher on both sides, and the bytes keep flowing.
TEST(CommonConnRekey, BothSidesRekeyAtTheWrap) {
  for (bool use_xor : {false, true}) {
    boost::asio::io_context ioc;
    auto pair = conn::RunTask(ioc, conn::TcpPair());
    const Bytes a_ctx(16, 1), b_ctx(16, 2), iv(16, 3);
    auto a = KeyedConn(pair.first, a_ctx, b_ctx);
    auto b = KeyedConn(pair.second, b_ctx, a_ctx);
    if (use_xor) {
      std::span<const uint8_t, 16> v(iv.data(), 16);
      a->UseXorConn(std::make_shared<XorConn>(pair.first, Keystream(kUnited, v),
                                              Keystream(kUnited, v), 0, 0));
      b->UseXorConn(std::make_shared<XorConn>(pair.second, Keystream(kUnited, v),
                                              Keystream(kUnited, v), 0, 0));
    }
    Nonce near_wrap = kMaxNonce;
    near_wrap[11] = 0xFD;
    for (CounterAead* aead : {a->aead(), a->peer_aead(), b->aead(), b->peer_aead()})
      aead->set_nonce(near_wrap);

    auto run = [&]() -> conn::Task<void> {
      for (int i = 0; i < 6; ++i) {
        const Bytes msg = RecordPattern(100 + static_cast<size_t>(i));
        EXPECT_FALSE((co_await a->Write(msg)).err);
        Error err;
        EXPECT_EQ(co_await ReadAll(*b, msg.size(), err), msg) << i;
        EXPECT_FALSE(err) << err.text();
        EXPECT_FALSE((co_await b->Write(msg)).err);
        EXPECT_EQ(co_await ReadAll(*a, msg.size(), err), msg) << i;
        EXPECT_FALSE(err) << err.text();
      }
    };
    conn::RunTask(ioc, run());
    // FE, FF..FF, then the wrapped record that rekeyed; three records on the new cipher.
    Nonce three{};
    three[11] = 3;
    EXPECT_EQ(a->aead()->nonce(), three);
    EXPECT_EQ(b->peer_aead()->nonce(), three);
  }
}

// A side that misses the rekey cannot read on: the new cipher really differs.
TEST(CommonConnRekey, ReaderThatDoesNotWrapFails) {
  boost::asio::io_context ioc;
  auto sink = std::make_shared<MemoryConn>(ioc, Bytes{});
  auto w = KeyedConn(sink, kContext, kContext);
  w->aead()->set_nonce(kMaxNonce);
  (void)conn::RunTask(ioc, w->Write(RecordPattern(10)));  // sealed under the wrapped nonce
  (void)conn::RunTask(ioc, w->Write(RecordPattern(10)));  // sealed with the new cipher
  Bytes stream;
  for (const auto& x : sink->writes)
    stream.insert(stream.end(), x.begin(), x.end());
  // A reader that kept the old cipher (next nonce 1) gets the second record.
  const size_t first_record = 5 + 10 + kTagSize;
  auto r = KeyedConn(
      std::make_shared<MemoryConn>(ioc, Bytes(stream.begin() + first_record, stream.end())),
      kContext, kContext);
  Bytes out(10);
  conn::IoResult res = conn::RunTask(ioc, r->Read(out));
  EXPECT_TRUE(Is(res.err, common::crypto::kAuthFailed));
}

TEST(Padding, ParseTexts) {
  struct Case {
    std::string text;
    std::string error;
    size_t lengths, gaps;
  };
  const Case cases[] = {
      {"", "", 0, 0},
      {"100-35-35", "", 1, 0},
      {"100-111-1111.75-0-111.50-0-3333", "", 2, 1},
      {"100-40-50-extra.10-1-2", "", 1, 1},
      {"99-100-200", "first padding length must not be smaller than 35", 0, 0},
      {"100-34-100", "first padding length must not be smaller than 35", 0, 0},
      {"100-111", "invalid padding lenth/gap parameter: 100-111", 0, 0},
      {"100-35-35.1--2", "invalid padding lenth/gap parameter: 1--2", 0, 0},
      {"100-35-x", "parsing \"x\": invalid syntax", 0, 0},
      {"100-35-65553.0-0-0.100-1-1", "total padding length must not be larger than 65553", 0, 0},
      {"100-35-65553", "", 1, 0},
  };
  for (const Case& c : cases) {
    PaddingParams p;
    Error err = ParsePadding(c.text, p);
    EXPECT_EQ(err.text(), c.error) << c.text;
    if (!err) {
      EXPECT_EQ(p.lengths.size(), c.lengths) << c.text;
      EXPECT_EQ(p.gaps.size(), c.gaps) << c.text;
    }
  }
}

TEST(Padding, DrawsWithinTheEntries) {
  PaddingParams exact;
  ASSERT_FALSE(ParsePadding("100-35-35", exact));
  for (int i = 0; i < 20; ++i) {
    const PaddingDraw d = CreatPadding(exact);
    EXPECT_EQ(d.total, 35);
    EXPECT_TRUE(d.gaps_ms.empty());
  }
  for (int i = 0; i < 200; ++i) {
    const PaddingDraw d = CreatPadding(PaddingParams{});  // the defaults
    ASSERT_EQ(d.lengths.size(), 2u);
    ASSERT_EQ(d.gaps_ms.size(), 1u);
    EXPECT_GE(d.lengths[0], 111);
    EXPECT_LT(d.lengths[0], 1111);
    EXPECT_LT(d.lengths[1], 3333);
    EXPECT_LT(d.gaps_ms[0], 111);
    EXPECT_EQ(d.total, d.lengths[0] + d.lengths[1]);
  }
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(RandBetween(5, 5), 5);
    const int64_t v = RandBetween(9, 3);
    EXPECT_GE(v, 3);
    EXPECT_LE(v, 8);
  }
}

TEST(Padding, PacedWriteSendsTheMessageInItsPieces) {
  boost::asio::io_context ioc;
  auto sink = std::make_shared<MemoryConn>(ioc, Bytes{});
  PaddingDraw d;
  d.lengths = {40, 0, 25};
  d.gaps_ms = {1, 0};
  d.total = 65;
  const Bytes message = RecordPattern(100);  // 35 bytes in front of the padding
  EXPECT_FALSE(conn::RunTask(ioc, PacedWrite(*sink, message, d)));
  ASSERT_EQ(sink->writes.size(), 2u);
  EXPECT_EQ(sink->writes[0].size(), 75u);
  EXPECT_EQ(sink->writes[1].size(), 25u);
}

}  // namespace
}  // namespace tarsel::transport::vless::encryption
