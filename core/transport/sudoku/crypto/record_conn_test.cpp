/*
 * Drives RecordConn through in-memory connections: a sender writes into a sink, and the bytes
 * collected there become the input of a receiver with mirrored keys. The sink keeps single writes
 * apart, which lets the tests look at the frames themselves as well as at what is read back.
 * Positions are forced with set_send_position where a test needs a known epoch or sequence number,
 * because a new connection starts at random ones. Errors are mostly compared by their text, so the
 * messages in record_conn.cpp are part of what is tested.
 */
#include "transport/sudoku/crypto/record_conn.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/sudoku/crypto/hex.h"
#include "transport/sudoku/obfs/sudoku/memory_conn_for_test.h"

namespace tarsel::transport::sudoku::crypto {
namespace {

using fakes::MemoryConn;

// The sender seals with kC2S and the receiver opens with it, so the two helpers below pass the
// pair in opposite order.
const std::vector<uint8_t> kC2S(32, 0x11), kS2C(32, 0x22);

// Gives 3, 10, 17 and so on, modulo 256. Neighbouring bytes differ, so lost or shifted bytes show
// up in a comparison.
std::vector<uint8_t> Sample(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

class RecordConnTest : public ::testing::Test {
 protected:
  boost::asio::io_context ioc;
  // Initialized from ioc, so it has to stay declared after it.
  conn::Executor ex = ioc.get_executor();

  std::shared_ptr<RecordConn> Sender(std::shared_ptr<MemoryConn> sink,
                                     const std::string& method = "chacha20-poly1305") {
    auto c = RecordConn::New(std::move(sink), method, kC2S, kS2C);
    EXPECT_TRUE(c) << c.error().text();
    return *c;
  }
  std::shared_ptr<RecordConn> Receiver(std::vector<uint8_t> wire,
                                       const std::string& method = "chacha20-poly1305") {
    auto c = RecordConn::New(std::make_shared<MemoryConn>(ex, std::move(wire)), method, kS2C, kC2S);
    EXPECT_TRUE(c) << c.error().text();
    return *c;
  }
  conn::IoResult Send(RecordConn& c, std::span<const uint8_t> p) {
    return conn::RunTask(ioc, c.Write(p));
  }
  // Reads until the end or an error; returns the bytes and the error.
  std::pair<std::vector<uint8_t>, Error> Drain(RecordConn& c) {
    // Larger than the 65507 bytes a record can carry, so one read can take a whole record.
    std::vector<uint8_t> out, buf(70000);
    for (;;) {
      auto r = conn::RunTask(ioc, c.Read(buf));
      out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.n));
      if (r.err) return {out, r.err};
    }
  }
};

TEST_F(RecordConnTest, RecordsAreAsLargeAsTheLengthAllows) {
  // 65507 bytes fill one record to the limit of the length field; one byte more goes into a second
  // record of 12 + 1 + 16 = 29.
  struct Case {
    size_t n;
    std::vector<size_t> record_lengths;
  } cases[] = {{65507, {65535}}, {65508, {65535, 12 + 1 + 16}}, {1, {12 + 1 + 16}}};
  for (const auto& c : cases) {
    for (std::string method : {"chacha20-poly1305", "aes-128-gcm"}) {
      SCOPED_TRACE(method + " " + std::to_string(c.n));
      auto sink = std::make_shared<MemoryConn>(ex);
      auto s = Sender(sink, method);
      auto data = Sample(c.n);
      auto r = Send(*s, data);
      EXPECT_EQ(r.n, c.n);
      ASSERT_EQ(sink->writes.size(), c.record_lengths.size());
      for (size_t i = 0; i < sink->writes.size(); ++i) {
        const auto& w = sink->writes[i];
        EXPECT_EQ(size_t(w[0] << 8 | w[1]), c.record_lengths[i]);
        // The length field does not count its own two bytes.
        EXPECT_EQ(w.size(), 2 + c.record_lengths[i]);
      }
      auto [got, end] = Drain(*Receiver(sink->Written(), method));
      EXPECT_EQ(got, data);
      EXPECT_TRUE(Is(end, conn::kEOF)) << end.text();
    }
  }
}

// Cases of the receiver's position check: records sent from the given positions, in order.
TEST_F(RecordConnTest, RefusesReplayedReorderedAndFarRecords) {
  struct Record {
    uint32_t epoch;
    uint64_t seq;
  };
  // The limits follow from the difference to the last accepted epoch: 13 - 5 = 8 is the largest
  // jump allowed, 14 - 5 = 9 is refused. Across the wrap, 0xFFFFFFFF - 0 falls in the upper half
  // and counts as a replay.
  struct Case {
    std::string name;
    std::vector<Record> records;
    std::string error;  // of the last record; empty: all accepted
  } cases[] = {
      {"in order", {{5, 100}, {5, 101}, {6, 7}}, ""},
      {"repeated", {{5, 100}, {5, 100}}, "out of order: epoch=5 got=100 want=101"},
      {"skipped", {{5, 100}, {5, 102}}, "out of order: epoch=5 got=102 want=101"},
      {"earlier epoch", {{5, 100}, {4, 101}}, "replayed epoch: got 4 want >=5"},
      {"8 ahead", {{5, 100}, {13, 1}}, ""},
      {"9 ahead", {{5, 100}, {14, 1}}, "epoch jump too large: got=9 want<=8"},
      // The epoch counts modulo 2^32: the sender's step past 0xFFFFFFFF is one ahead.
      {"wrap", {{0xFFFFFFFF, 9}, {0, 3}, {1, 77}}, ""},
      {"replay across the wrap",
       {{0, 3}, {0xFFFFFFFF, 9}},
       "replayed epoch: got 4294967295 want >=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<MemoryConn>(ex);
    auto s = Sender(sink);
    for (const auto& rec : c.records) {
      // Set before each send, as Write has already moved the sequence number on.
      s->set_send_position(rec.epoch, rec.seq);
      ASSERT_FALSE(Send(*s, Sample(10)).err);
    }
    auto [got, end] = Drain(*Receiver(sink->Written()));
    if (c.error.empty()) {
      EXPECT_EQ(got.size(), 10 * c.records.size());
      EXPECT_TRUE(Is(end, conn::kEOF)) << end.text();
    } else {
      // The records before the refused one are still delivered, 10 bytes each.
      EXPECT_EQ(got.size(), 10 * (c.records.size() - 1));
      EXPECT_EQ(end.text(), c.error);
    }
  }
}

TEST_F(RecordConnTest, EpochAdvancesEvery32MiB) {
  auto sink = std::make_shared<MemoryConn>(ex);
  auto s = Sender(sink, "aes-128-gcm");
  // Starts at the last epoch, so that the first step is also the wrap to 0.
  s->set_send_position(0xFFFFFFFF, 1);
  auto block = Sample(kMaxRecordPlaintext);
  size_t sent = 0;
  while (sent < size_t(kEpochBytes)) {
    // 32 MiB is 512 full records and one of 14848 bytes; the cut makes the total hit the threshold
    // exactly, and the epoch steps after the last of them.
    size_t n = std::min(block.size(), size_t(kEpochBytes) - sent);
    ASSERT_FALSE(Send(*s, std::span(block).first(n)).err);
    sent += n;
  }
  EXPECT_EQ(s->send_epoch(), 0u);  // past the wrap
  ASSERT_FALSE(Send(*s, Sample(5)).err);
  const auto& last = sink->writes.back();
  // Bytes 2 to 5 of a frame are the epoch; their OR is 0 when all four are.
  EXPECT_EQ(last[2] | last[3] | last[4] | last[5], 0);
  auto [got, end] = Drain(*Receiver(sink->Written(), "aes-128-gcm"));
  EXPECT_EQ(got.size(), sent + 5);
  EXPECT_TRUE(Is(end, conn::kEOF)) << end.text();
}

TEST_F(RecordConnTest, BrokenRecordsAndEmptyOnes) {
  auto sink = std::make_shared<MemoryConn>(ex);
  auto s = Sender(sink);
  s->set_send_position(3, 40);
  ASSERT_FALSE(Send(*s, Sample(20)).err);
  auto wire = sink->Written();
  auto tampered = wire;
  // The last byte belongs to the tag, so the header and its position stay valid and the failure
  // comes from opening.
  tampered.back() ^= 1;
  auto [got, end] = Drain(*Receiver(tampered));
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(end.text().starts_with("decryption failed: epoch=3 seq=40: ")) << end.text();

  // A length of 11 is one less than the 12 bytes of the record header.
  std::vector<uint8_t> short_frame{0x00, 0x0B};
  short_frame.resize(2 + 11);
  std::tie(got, end) = Drain(*Receiver(short_frame));
  EXPECT_EQ(end.text(), "frame too short");

  // An empty record (which this side never sends) is skipped, not taken for the end.
  auto key = DeriveEpochKey(kC2S, "chacha20-poly1305", 3);
  // Sealed by hand, since Write makes no record out of an empty span.
  auto aead = common::crypto::NewChacha20Poly1305(key);
  ASSERT_TRUE(aead);
  // Length 28, epoch 3, sequence number 39: the real record that follows has number 40, so the
  // receiver finds the two in order.
  std::vector<uint8_t> empty_record{0x00, 12 + 16, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 39};
  empty_record.resize(2 + 12 + 16);
  std::span<const uint8_t> header(empty_record.data() + 2, 12);
  (*aead)->Seal(empty_record.data() + 14, header, {}, header);
  empty_record.insert(empty_record.end(), wire.begin(), wire.end());
  std::tie(got, end) = Drain(*Receiver(empty_record));
  EXPECT_EQ(got, Sample(20));
  EXPECT_TRUE(Is(end, conn::kEOF)) << end.text();
}

TEST_F(RecordConnTest, RekeyAndKeyChecks) {
  std::vector<uint8_t> short_key(31, 1);
  auto bad = RecordConn::New(std::make_shared<MemoryConn>(ex), "aes-128-gcm", short_key, kS2C);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid send base key: need at least 32 bytes, got 31");
  // The connection is checked first, for every method.
  EXPECT_EQ(RecordConn::New(nullptr, "none", {}, {}).error().text(), "nil conn");

  auto sink = std::make_shared<MemoryConn>(ex);
  auto s = Sender(sink);
  // The send key is good and the recv key is one byte short: the call must not store just one of
  // them.
  EXPECT_EQ(s->Rekey(kC2S, short_key).text(),
            "invalid recv base key: need at least 32 bytes, got 31");
  ASSERT_FALSE(Send(*s, Sample(3)).err);  // still the old keys
  std::vector<uint8_t> session(40, 0x33);
  ASSERT_FALSE(s->Rekey(session, session));
  ASSERT_FALSE(Send(*s, Sample(4)).err);

  // Begins with the old keys, which open the first record; the second one was sealed under the
  // session key.
  auto r = Receiver(sink->Written());
  std::vector<uint8_t> buf(16);
  // An empty read opens the next record and keeps its bytes.
  auto first = conn::RunTask(ioc, r->Read(std::span<uint8_t>()));
  EXPECT_EQ(first.n, 0u);
  EXPECT_FALSE(first.err);
  auto got = conn::RunTask(ioc, r->Read(buf));
  EXPECT_EQ(got.n, 3u);
  // The receiver has to change keys exactly between the two records. The reset also lets it accept
  // the sender's new random position.
  ASSERT_FALSE(r->Rekey(session, session));
  got = conn::RunTask(ioc, r->Read(buf));
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 4), Sample(4));

  // Unknown methods fail at the first record.
  auto odd = RecordConn::New(std::make_shared<MemoryConn>(ex), "rot13", kC2S, kS2C);
  // New succeeds because the method name is looked at when a cipher is needed.
  ASSERT_TRUE(odd);
  EXPECT_EQ(Send(**odd, Sample(1)).err.text(), "unsupported cipher: rot13");
}

TEST_F(RecordConnTest, MethodNonePassesBytesThrough) {
  // Empty keys are fine here, as the length check is skipped for "none".
  auto sink = std::make_shared<MemoryConn>(ex);
  auto s = RecordConn::New(sink, "none", {}, {});
  ASSERT_TRUE(s);
  ASSERT_FALSE(Send(**s, Sample(9)).err);
  EXPECT_EQ(sink->Written(), Sample(9));
}

// Pins the derivation to fixed bytes: a changed label, field order or byte order would still pass
// the round trips above, where both ends change together.
TEST(EpochKeyTest, GoldenVector) {
  auto key = DeriveEpochKey(std::vector<uint8_t>(32, 0x11), "chacha20-poly1305", 0x01020304);
  std::string hex = EncodeHex(key);
  // HMAC-SHA-256 of the label, the method and the epoch, worked out independently.
  EXPECT_EQ(hex, "932ce876326bcb87288fa19f1780753243f8717131b291cb848792bc4b6f2852");
}

}  // namespace
}  // namespace tarsel::transport::sudoku::crypto
