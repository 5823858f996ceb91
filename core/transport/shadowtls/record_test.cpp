#include "transport/shadowtls/record.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"

namespace tarsel::transport::shadowtls {
namespace {

namespace asio = boost::asio;

// A ServerHello record: 32-byte session id, one suite, no compression, then `extensions`.
Bytes ServerHelloWith(const Bytes& extensions) {
  Bytes body = {2, 0, 0, 0, 0x03, 0x03};
  for (int i = 0; i < 32; ++i)
    body.push_back(static_cast<uint8_t>(0xa0 + i));
  body.push_back(32);
  body.insert(body.end(), 32, 0x55);
  body.insert(body.end(), {0x13, 0x01, 0x00});
  body.push_back(static_cast<uint8_t>(extensions.size() >> 8));
  body.push_back(static_cast<uint8_t>(extensions.size()));
  body.insert(body.end(), extensions.begin(), extensions.end());
  const size_t message = body.size() - 4;
  body[1] = static_cast<uint8_t>(message >> 16);
  body[2] = static_cast<uint8_t>(message >> 8);
  body[3] = static_cast<uint8_t>(message);
  Bytes record = {kHandshake, 0x03, 0x03, static_cast<uint8_t>(body.size() >> 8),
                  static_cast<uint8_t>(body.size())};
  record.insert(record.end(), body.begin(), body.end());
  return record;
}

TEST(ShadowTLSRecord, ServerHelloAnnouncesTLS13OnlyThroughSupportedVersions) {
  const Bytes key_share = {0x00, 0x33, 0x00, 0x02, 0x00, 0x1d};
  struct Case {
    const char* name;
    Bytes extensions;
    bool tls13;
  } cases[] = {
      {"supported_versions 1.3", {0x00, 0x2b, 0x00, 0x02, 0x03, 0x04}, true},
      {"after another extension",
       {0x00, 0x33, 0x00, 0x02, 0x00, 0x1d, 0x00, 0x2b, 0x00, 0x02, 0x03, 0x04},
       true},
      {"supported_versions 1.2", {0x00, 0x2b, 0x00, 0x02, 0x03, 0x03}, false},
      {"supported_versions of length 3", {0x00, 0x2b, 0x00, 0x03, 0x03, 0x04, 0x00}, false},
      {"no supported_versions", key_share, false},
      {"no extensions", {}, false},
      {"extension longer than the block", {0x00, 0x2b, 0x00, 0x09, 0x03, 0x04}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsServerHelloSupportTLS13(ServerHelloWith(c.extensions)), c.tls13) << c.name;
  }
  Bytes client_hello = ServerHelloWith({0x00, 0x2b, 0x00, 0x02, 0x03, 0x04});
  client_hello[5] = 1;
  EXPECT_FALSE(IsServerHelloSupportTLS13(client_hello));
  EXPECT_FALSE(ServerRandom(client_hello));
  Bytes truncated = ServerHelloWith({0x00, 0x2b, 0x00, 0x02, 0x03, 0x04});
  truncated.resize(truncated.size() - 1);
  EXPECT_FALSE(IsServerHelloSupportTLS13(truncated));

  auto random = ServerRandom(ServerHelloWith({}));
  ASSERT_TRUE(random);
  EXPECT_EQ((*random)[0], 0xa0);
  EXPECT_EQ((*random)[31], 0xa0 + 31);
}

// The chain's digests are those of HMAC-SHA1 over everything absorbed so far (RFC 2202 case 2:
// key "Jefe", data "what do ya want for nothing?").
TEST(ShadowTLSRecord, RunningHmacKeepsItsStateAcrossDigests) {
  const std::string text = "what do ya want for nothing?";
  Hmac h("Jefe");
  h.Write(conn::Bytes(text.substr(0, 10)));
  const auto partial = h.Sum();
  h.Write(conn::Bytes(text.substr(10)));
  const auto whole = h.Sum();
  EXPECT_NE(partial, whole);
  const Bytes expected = {0xef, 0xfc, 0xdf, 0x6a, 0xe5, 0xeb, 0x2f, 0xa2, 0xd2, 0x74,
                          0x16, 0xd5, 0xf1, 0x84, 0xdf, 0x9c, 0x25, 0x9a, 0x7c, 0x79};
  EXPECT_EQ(Bytes(whole.begin(), whole.end()), expected);
  Hmac copy = h;
  h.Reset();
  h.Write(conn::Bytes(text));
  EXPECT_EQ(h.Sum(), copy.Sum());
}

TEST(ShadowTLSRecord, VerifyApplicationDataChecksAndChainsTags) {
  const std::string password = "pw";
  const Bytes random(32, 7);
  Hmac sender(password);
  HmacReset(sender, random, 'C');
  auto tagged = [&](const std::string& payload) {
    sender.Write(conn::Bytes(payload));
    const auto sum = sender.Sum();
    sender.Write(std::span(sum).first(4));
    Bytes r = {kApplicationData, 3, 3, 0, static_cast<uint8_t>(payload.size() + 4)};
    r.insert(r.end(), sum.begin(), sum.begin() + 4);
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
  };
  Hmac receiver(password);
  HmacReset(receiver, random, 'C');
  EXPECT_TRUE(VerifyApplicationData(tagged("first"), receiver, true));
  EXPECT_TRUE(VerifyApplicationData(tagged("second"), receiver, true));
  Bytes bad = tagged("third");
  bad.back() ^= 1;
  EXPECT_FALSE(VerifyApplicationData(bad, receiver, true));

  Hmac other(password);
  HmacReset(other, random, 'S');
  EXPECT_FALSE(VerifyApplicationData(Bytes{kHandshake, 3, 3, 0, 4, 0, 0, 0, 0}, other, true));
  EXPECT_FALSE(VerifyApplicationData(Bytes{kApplicationData, 3, 3, 0}, other, true));
}

TEST(ShadowTLSRecord, ReadFrameTellsACleanEndFromACutRecord) {
  struct Case {
    const char* name;
    Bytes wire;
    bool whole;
    bool eof;  // else unexpected EOF
  } cases[] = {
      {"whole record", {23, 3, 3, 0, 2, 'h', 'i'}, true, false},
      {"empty record", {21, 3, 3, 0, 0}, true, false},
      {"nothing", {}, false, true},
      {"cut header", {23, 3, 3}, false, false},
      {"no body", {23, 3, 3, 0, 2}, false, true},
      {"cut body", {23, 3, 3, 0, 2, 'h'}, false, false},
  };
  for (const Case& c : cases) {
    asio::io_context ioc;
    Result<Bytes> got = conn::RunTask(ioc, [&]() -> conn::Task<Result<Bytes>> {
      auto [a, b] = co_await conn::TcpPair();
      // Byte by byte, so the reader meets every split.
      for (uint8_t x : c.wire)
        co_await a->Write(std::span(&x, 1));
      a->CloseWrite();
      co_return co_await ReadFrame(*b);
    }());
    if (c.whole) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
      EXPECT_EQ(*got, c.wire) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_TRUE(Is(got.error(), c.eof ? conn::kEOF : kUnexpectedEOF))
          << c.name << ": " << got.error().text();
    }
  }
}

}  // namespace
}  // namespace tarsel::transport::shadowtls
