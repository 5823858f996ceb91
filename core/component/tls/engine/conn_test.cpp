// The engine's client against server ends that do not finish a TLS handshake: each answer
// fails the handshake with its own error, and a TLS 1.3 record sealed by one side opens on the
// other only with the same key, sequence and header.
#include "component/tls/engine/conn.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/net/deadline/pipe.h"
#include "component/tls/handshake/codes.h"

namespace tarsel::component::tls::engine {
namespace {

namespace nc = common::net::conn;

// Plays one scripted exchange: the client runs on one end of an in-memory pipe, while the server
// end reads once, writes `answer` and closes. The error that ends the client's handshake is the
// result, and an empty `answer` means the server closes without sending a byte.
Error HandshakeAgainst(std::string answer) {
  boost::asio::io_context ioc;
  // Capturing by reference works here because the closure and `answer` both live until RunTask has
  // returned.
  return nc::RunTask(ioc, [&]() -> nc::Task<Error> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto ends = common::net::deadline::Pipe(ex);
    nc::ConnPtr server = ends.second;
    // The server runs detached beside the client, so it holds its own copies of the connection and
    // the answer rather than references into this coroutine's frame.
    boost::asio::co_spawn(
        ex,
        [server, answer]() -> nc::Task<void> {
          std::vector<uint8_t> hello(4096);
          nc::IoResult r = co_await server->Read(hello);
          if (r.err) co_return;
          if (!answer.empty()) {
            nc::IoResult w = co_await server->Write(std::span<const uint8_t>(
                reinterpret_cast<const uint8_t*>(answer.data()), answer.size()));
            (void)w;
          }
          // Closing is what ends the cases with too few bytes: the client would otherwise keep
          // waiting for the rest of the record.
          server->Close();
        },
        boost::asio::detached);
    auto config = std::make_shared<ca::TLSConfig>();
    config->ServerName = "example.test";
    auto tls = Client(ends.first, config);
    context::cancel::ContextPtr no_context;
    co_return co_await tls->HandshakeContext(no_context);
  }());
}

TEST(EngineConn, HandshakeFailuresNameTheirCause) {
  struct Case {
    const char* name;
    std::string answer;
    const char* error;
  };
  // Binary answers give their length explicitly, since a std::string built from the bare literal
  // would stop at the first zero byte. The alert, for instance, is type 0x15, version 0x0303,
  // length 2, then level 2 (fatal) and description 0x28 (40). The cut record announces 16 body
  // bytes and brings one, while the oversized one announces 65535, more than kMaxCiphertext.
  const std::vector<Case> cases = {
      {"plain HTTP", "HTTP/1.1 400 Bad Request\r\n\r\n",
       "tls: first record does not look like a TLS handshake"},
      {"handshake failure alert", std::string("\x15\x03\x03\x00\x02\x02\x28", 7),
       "tls: remote error: handshake failure"},
      {"hang-up", "", "tls: connection closed during the handshake"},
      {"cut inside a record", std::string("\x16\x03\x03\x00\x10\x02", 6),
       "tls: connection closed inside a record"},
      {"oversized record", std::string("\x16\x03\x03\xff\xff", 5),
       "tls: oversized record received"},
      {"application data first", std::string("\x17\x03\x03\x00\x01\x00", 6),
       "tls: application data before the handshake ended"},
      {"not a ServerHello", std::string("\x16\x03\x03\x00\x04\x14\x00\x00\x00", 9),
       "tls: unexpected handshake message of type 20"},
  };
  for (const auto& c : cases) {
    Error err = HandshakeAgainst(c.answer);
    EXPECT_EQ(err.text(), c.error) << c.name;
  }
}

// Writer and reader share a suite and secret, so both start at sequence 0 with the same key and
// IV. The order of the checks matters: the two failing ones come first and must leave the reader
// still expecting sequence 0.
TEST(EngineRecord, SealedRecordsOpenOnlyUnchanged) {
  const auto* suite = handshake::CipherSuiteById(handshake::suite::kAes256GcmSha384);
  const Bytes secret(48, 9);
  RecordProtection writer, reader;
  writer.Install(*suite, secret);
  reader.Install(*suite, secret);
  const Bytes message = {'h', 'e', 'l', 'l', 'o'};
  Bytes records;
  writer.Seal(content::kApplicationData, 0x0303, message, records);
  const size_t first = records.size();
  writer.Seal(content::kHandshake, 0x0303, message, records);

  // The buffer is cut into two separate records because Open takes exactly one whole record.
  Bytes one(records.begin(), records.begin() + static_cast<ptrdiff_t>(first));
  Bytes two(records.begin() + static_cast<ptrdiff_t>(first), records.end());
  // Out of order: the second record's nonce is not the one expected first.
  Bytes swapped = two;
  // Open may decrypt in place and spoil its input, so the failing attempts run on copies and `one`
  // and `two` stay intact for later.
  EXPECT_TRUE(Is(reader.Open(swapped).error(), kBadRecordMac));
  Bytes tampered_header = one;
  // Byte 2 is the low version byte, which becomes 0x02. Nothing reads it while opening a TLS 1.3
  // record, but the header is authenticated, so the tag no longer matches.
  tampered_header[2] ^= 1;
  EXPECT_TRUE(Is(reader.Open(tampered_header).error(), kBadRecordMac));
  auto a = reader.Open(one);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->type, content::kApplicationData);
  EXPECT_EQ(Bytes(a->fragment.begin(), a->fragment.end()), message);
  auto b = reader.Open(two);
  ASSERT_TRUE(b.ok());
  // Both records show application data in their outer header; the handshake type can only have
  // come from inside the decrypted text.
  EXPECT_EQ(b->type, content::kHandshake);
}

// A write's plaintext becomes full records and a shorter last one, in order, in a buffer that
// was sized once: one grown record by record ends up far larger than the records (a bulk write
// of twelve records would hold 262,506 bytes for 196,872).
TEST(EngineRecord, SealRecordsSplitsAtTheRecordSizeInOneBuffer) {
  const auto* suite = handshake::CipherSuiteById(handshake::suite::kAes128GcmSha256);
  const Bytes secret(32, 3);
  struct Case {
    size_t size;
    size_t records;
  };
  // The sizes sit on the edges of the split: no data still gives one record, 16384 bytes fill one
  // exactly, and 16385 need a second record for the last byte.
  const Case cases[] = {
      {0, 1}, {1, 1}, {kMaxPlaintext, 1}, {kMaxPlaintext + 1, 2}, {12 * kMaxPlaintext, 12},
  };
  for (const auto& c : cases) {
    RecordProtection writer, reader;
    writer.Install(*suite, secret);
    reader.Install(*suite, secret);
    Bytes data(c.size);
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so a lost or
    // doubled byte shows in the final comparison.
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<uint8_t>(i * 7);
    Bytes records;
    writer.SealRecords(content::kApplicationData, 0x0303, data, records);
    // The bound allows 5 + 256 bytes on top of each record's share of the data. Twelve full
    // records may therefore take 196608 + 12 * 261 = 199740 bytes of capacity.
    EXPECT_LE(records.capacity(),
              c.size + c.records * (kRecordHeader + kMaxCiphertext - kMaxPlaintext))
        << c.size;

    Bytes opened;
    size_t count = 0;
    std::span<uint8_t> rest(records);
    // Walks the buffer as a receiver would: RecordSize finds the next boundary, Open gets just
    // that record, and the rest moves on by the same size.
    while (!rest.empty()) {
      auto size = RecordSize(rest);
      ASSERT_TRUE(size.ok() && size->has_value()) << c.size;
      auto record = reader.Open(rest.first(**size));
      ASSERT_TRUE(record.ok()) << c.size;
      EXPECT_EQ(record->type, content::kApplicationData);
      EXPECT_LE(record->fragment.size(), kMaxPlaintext);
      opened.insert(opened.end(), record->fragment.begin(), record->fragment.end());
      rest = rest.subspan(**size);
      ++count;
    }
    EXPECT_EQ(count, c.records) << c.size;
    EXPECT_EQ(opened, data) << c.size;
  }
}

}  // namespace
}  // namespace tarsel::component::tls::engine
