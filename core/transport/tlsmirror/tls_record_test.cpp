#include "transport/tlsmirror/tls_record.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "transport/tlsmirror/hidden_record.h"

namespace tarsel::transport::tlsmirror {
namespace {

// A hello record: handshake message type, 3 length bytes, version 3,3, the random 00..1f,
// then `rest`.
std::vector<uint8_t> HelloRecord(uint8_t message, const std::vector<uint8_t>& rest) {
  std::vector<uint8_t> fragment = {message, 0, 0, 0, 3, 3};
  for (uint8_t i = 0; i < 32; ++i)
    fragment.push_back(i);
  fragment.insert(fragment.end(), rest.begin(), rest.end());
  std::vector<uint8_t> record;
  (void)AppendRecord({kHandshakeType, {3, 1}, fragment, false}, record);
  return record;
}

TEST(TlsMirrorTlsRecord, FirstRecordChecks) {
  const std::string type = "tlsmirror: unexpected first tls record type";
  const std::string version = "tlsmirror: unexpected first tls record version";
  const std::string large = "tlsmirror: tls record is too large";
  struct Case {
    std::vector<uint8_t> bytes;
    std::string error;
    size_t complete;  // 0: needs more
  } cases[] = {
      {{22, 3, 1, 0}, "", 0},
      {{'G', 'E', 'T', ' ', '/'}, type, 0},
      {{23, 3, 3, 0, 0}, type, 0},
      {{22, 3, 4, 0, 0}, version, 0},
      {{22, 0, 1, 0, 0}, version, 0},
      {{22, 4, 0, 0, 0}, version, 0},
      {{22, 1, 9, 0, 1, 7}, "", 6},
      {{22, 2, 200, 0, 2, 7}, "", 0},
      {{22, 3, 3, 0x40, 0x01}, large, 0},
      {{22, 3, 3, 0x40, 0x00}, "", 0},
      {{22, 3, 3, 0, 0, 9, 9}, "", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    auto peek = PeekFirstHandshakeRecord(c.bytes);
    if (!c.error.empty()) {
      ASSERT_FALSE(peek.ok());
      EXPECT_EQ(peek.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(peek.ok());
    EXPECT_EQ(peek->value_or(0), c.complete);
  }
}

// Bytes that arrive in reads of 1 to 4 bytes each reach the other side exactly once, in order:
// while the record is incomplete they are forwarded at once, the completing read keeps the rest
// of the record, and what follows it comes back separately.
TEST(TlsMirrorTlsRecord, FirstRecordInSmallReadsIsForwardedExactlyOnce) {
  std::vector<uint8_t> hello = HelloRecord(1, std::vector<uint8_t>(30, 0xcc));
  const std::vector<uint8_t> http = {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'};
  for (const auto& input : {hello, http}) {
    std::vector<uint8_t> stream = input;
    stream.insert(stream.end(), {0xee, 0xee, 0xee});  // the next record's first bytes
    for (size_t chunk : {1, 2, 3, 4}) {
      SCOPED_TRACE(chunk);
      FirstRecordCapture capture;
      std::vector<uint8_t> forwarded;
      bool done = false;
      for (size_t at = 0; at < stream.size() && !done; at += chunk) {
        const auto read = std::span(stream).subspan(at, std::min(chunk, stream.size() - at));
        auto step = capture.Feed(read);
        forwarded.insert(forwarded.end(), step.forward.begin(), step.forward.end());
        if (step.error || step.complete) {
          forwarded.insert(forwarded.end(), step.unforwarded.begin(), step.unforwarded.end());
          forwarded.insert(forwarded.end(), step.after.begin(), step.after.end());
          forwarded.insert(forwarded.end(), stream.begin() + std::min(at + chunk, stream.size()),
                           stream.end());
          EXPECT_EQ(step.complete, input == hello);
          if (step.complete) {
            EXPECT_EQ(step.record.fragment.size(), hello.size() - kRecordHeaderSize);
          }
          done = true;
        }
      }
      EXPECT_TRUE(done);
      EXPECT_EQ(forwarded, stream);
    }
  }
}

TEST(TlsMirrorTlsRecord, HelloFields) {
  Record record;
  ASSERT_TRUE(ParseRecord(HelloRecord(1, {}), record).ok());
  auto client_random = ParseClientRandom(record);
  ASSERT_TRUE(client_random);
  EXPECT_EQ((*client_random)[0], 0);
  EXPECT_EQ((*client_random)[31], 31);
  EXPECT_FALSE(ParseServerHello(record)) << "a ClientHello is no ServerHello";

  // Session id of 32 bytes, then the cipher suite 0xc02f: 73 bytes are enough, 72 are not.
  std::vector<uint8_t> rest = {32};
  rest.resize(33, 0x77);
  rest.insert(rest.end(), {0xc0, 0x2f});
  ASSERT_TRUE(ParseRecord(HelloRecord(2, rest), record).ok());
  ASSERT_EQ(record.fragment.size(), 73u);
  auto server_hello = ParseServerHello(record);
  ASSERT_TRUE(server_hello);
  EXPECT_EQ(server_hello->cipher_suite, 0xc02f);
  EXPECT_EQ(server_hello->random[5], 5);
  EXPECT_FALSE(ParseClientRandom(record));
  record.fragment.pop_back();
  EXPECT_FALSE(ParseServerHello(record));
}

TEST(TlsMirrorTlsRecord, RecordsAboveTheLimitAreRefused) {
  // 16401 is the largest record of a TLS 1.3 server (16384 + content type + tag), 18432 that of
  // TLS 1.2; the first record is a plaintext hello and stays within 16384.
  for (auto [length, fits] : {std::pair{size_t{16384}, true}, std::pair{size_t{16401}, true},
                              std::pair{size_t{18432}, true}, std::pair{size_t{18433}, false}}) {
    SCOPED_TRACE(length);
    Record record;
    const std::vector<uint8_t> header = {23, 3, 3, static_cast<uint8_t>(length >> 8),
                                         static_cast<uint8_t>(length)};
    auto parsed = ParseRecord(header, record);
    EXPECT_EQ(parsed.ok(), fits);
    if (fits) {
      EXPECT_FALSE(*parsed) << "only the header so far";
    }
    record.fragment.resize(length);
    std::vector<uint8_t> out;
    EXPECT_EQ(!AppendRecord(record, out), fits);
    EXPECT_EQ(out.size(), fits ? length + kRecordHeaderSize : 0);
  }
  const std::vector<uint8_t> big_hello = {22, 3, 1, 0x40, 0x01};
  EXPECT_EQ(PeekFirstHandshakeRecord(big_hello).error().text(),
            "tlsmirror: tls record is too large");

  Record record;
  std::vector<uint8_t> out;

  record = {kApplicationDataType, {3, 3}, std::vector<uint8_t>(kMaxFragment, 1), false};
  ASSERT_FALSE(AppendRecord(record, out));
  out.push_back(0xaa);  // the next record's first byte
  Record again;
  auto used = ParseRecord(std::span(out).first(out.size() - 2), again);
  ASSERT_TRUE(used.ok());
  EXPECT_FALSE(*used) << "one byte short";
  used = ParseRecord(out, again);
  ASSERT_TRUE(used.ok() && *used);
  EXPECT_EQ(**used, out.size() - 1);
  EXPECT_EQ(again.fragment, record.fragment);
}

TEST(TlsMirrorTlsRecord, EncryptedFinishedCarriesAnExplicitNonce) {
  for (auto [fragment, carries] : {
           std::pair{std::vector<uint8_t>(8, 0), true},
           std::pair{std::vector<uint8_t>(7, 0), false},
           // nginx's Finished of a TLS 1.2 AES-GCM session: OpenSSL's nonce starts at random.
           std::pair{std::vector<uint8_t>{0xd8, 0x0f, 0xea, 0xb4, 0x62, 0x4f, 0x9b, 0x82, 0x5b},
                     true},
       }) {
    EXPECT_EQ(CarriesExplicitNonce(fragment), carries) << fragment.size();
  }
}

}  // namespace
}  // namespace tarsel::transport::tlsmirror
