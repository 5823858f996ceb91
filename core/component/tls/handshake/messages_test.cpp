// Parsing the server's messages: malformed bodies are refused with the message's name,
// compressed certificates open with each algorithm, messages split across records join up, and
// the key schedule's first steps give RFC 8448's values.
#include "component/tls/handshake/messages.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include "component/tls/handshake/codes.h"
#include "component/tls/handshake/key_schedule.h"

namespace tarsel::component::tls::handshake {
namespace {

// Each pass turns two hex digits into one byte, so "0304" gives 03 04. The i + 1 bound leaves out
// an unpaired last digit, so test strings need an even number of digits.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Lays out a ServerHello body field by field: version, random, a 32-byte session id, suite 0x1301,
// compression 0 and the extensions behind a 2-byte length. The random goes in without a length
// prefix, so it has to be exactly 32 bytes or each later field shifts. Empty extensions still
// write a length of 0000.
Bytes ServerHelloBody(const Bytes& random, const Bytes& extensions) {
  Bytes b;
  WireWriter w(b);
  w.U16(0x0303);
  w.Put(random);
  w.PutVector(1, Bytes(32, 0x22));
  w.U16(0x1301);
  w.U8(0);
  w.PutVector(2, extensions);
  return b;
}

TEST(Messages, ServerHelloFieldsAndRetry) {
  Bytes ext;
  WireWriter w(ext);
  w.U16(extension::kSupportedVersions);
  w.PutVector(2, FromHex("0304"));
  w.U16(extension::kKeyShare);
  // The share is group 001d, a 2-byte length of 0002, then the key bytes 01 02, which is why the
  // parsed key_share is expected without its length.
  w.PutVector(2, FromHex("001d00020102"));
  auto sh = ParseServerHello(ServerHelloBody(Bytes(32, 1), ext));
  ASSERT_TRUE(sh.ok()) << sh.error().text();
  EXPECT_FALSE(sh->retry);
  EXPECT_EQ(sh->selected_version, 0x0304);
  EXPECT_EQ(sh->key_share_group, 0x001d);
  EXPECT_EQ(sh->key_share, FromHex("0102"));

  Bytes retry_ext;
  WireWriter rw(retry_ext);
  rw.U16(extension::kKeyShare);
  // A retry's key share names only the group the server wants, with no length or key after it. The
  // parser has to tell the two forms apart by the random, since the extension number is the same.
  rw.PutVector(2, FromHex("0017"));
  rw.U16(extension::kCookie);
  // The cookie has its own length inside the extension: 0003, then ab cd ef.
  rw.PutVector(2, FromHex("0003abcdef"));
  auto hrr = ParseServerHello(ServerHelloBody(
      Bytes(std::begin(kHelloRetryRandom), std::end(kHelloRetryRandom)), retry_ext));
  ASSERT_TRUE(hrr.ok()) << hrr.error().text();
  EXPECT_TRUE(hrr->retry);
  EXPECT_EQ(hrr->key_share_group, 0x0017);
  EXPECT_EQ(hrr->cookie, FromHex("abcdef"));
}

TEST(Messages, MalformedBodiesAreRefused) {
  const Bytes good_random(32, 1);
  Bytes duplicate;
  WireWriter dw(duplicate);
  // Both copies are well formed by themselves, so the repetition is what the parser has to notice.
  for (int i = 0; i < 2; ++i) {
    dw.U16(extension::kSupportedVersions);
    dw.PutVector(2, FromHex("0304"));
  }
  Bytes trailing = ServerHelloBody(good_random, {});
  trailing.push_back(0);
  struct Case {
    const char* name;
    Error err;
    const char* text;
  };
  // The parsers run while this list is built and the loop below only compares texts. Some bodies
  // traced: in 00 000004 00000901 the list holds 4 bytes, yet its entry claims 9 with one byte
  // left; 00 000005 000000 0000 has an entry whose certificate length is 0; 0403 0000 is a scheme
  // followed by a signature of length 0. Algorithm 0009 sits in an otherwise well-formed wrapper,
  // so it gets its own text and not the malformed one.
  const std::vector<Case> cases = {
      {"empty ServerHello", ParseServerHello({}).error(), "tls: malformed ServerHello"},
      {"ServerHello with trailing byte", ParseServerHello(trailing).error(),
       "tls: malformed ServerHello"},
      {"repeated extension", ParseServerHello(ServerHelloBody(good_random, duplicate)).error(),
       "tls: malformed ServerHello"},
      {"ALPN with two protocols",
       ParseEncryptedExtensions(FromHex("000b0010000700026832026832")).error(),
       "tls: malformed EncryptedExtensions"},
      {"empty ALPN name", ParseEncryptedExtensions(FromHex("00070010000300010000")).error(),
       "tls: malformed EncryptedExtensions"},
      {"certificate entry past the list",
       ParseCertificate(FromHex("0000000400000901"), true).error(), "tls: malformed Certificate"},
      {"empty certificate entry",
       ParseCertificate(FromHex("00000005000000"
                                "0000"),
                        true)
           .error(),
       "tls: malformed Certificate"},
      {"request without signature algorithms", ParseCertificateRequest(FromHex("000000")).error(),
       "tls: malformed CertificateRequest"},
      {"empty signature", ParseCertificateVerify(FromHex("04030000")).error(),
       "tls: malformed CertificateVerify"},
      {"ticket without ticket",
       ParseNewSessionTicket(FromHex("0000000100000002000000000000")).error(),
       "tls: malformed NewSessionTicket"},
      {"key update of 2", ParseKeyUpdate(FromHex("02")).error(), "tls: malformed KeyUpdate"},
      {"compressed certificate, unknown algorithm",
       DecompressCertificate(FromHex("0009000010000003aabbcc")).error(),
       "tls: unknown certificate compression"},
      {"compressed certificate, zero length",
       DecompressCertificate(FromHex("0001000000000000")).error(),
       "tls: malformed CompressedCertificate"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.text(), c.text) << c.name;
  }
}

TEST(Messages, CompressedCertificatesOpenWithEachAlgorithm) {
  // The fill repeats every 61 bytes, so 3000 bytes shrink under each algorithm and the packed form
  // clearly differs from the plain one.
  Bytes certificate(3000);
  for (size_t i = 0; i < certificate.size(); ++i)
    certificate[i] = static_cast<uint8_t>(i * 7 % 61);
  for (uint16_t algorithm : {1, 2, 3}) {
    SCOPED_TRACE(algorithm);
    // The buffer starts larger than the input, 4024 bytes for 3000. The compressors take its size
    // as their limit, and n ends up as the packed length.
    Bytes packed(certificate.size() + 1024);
    size_t n = packed.size();
    if (algorithm == 1) {
      // zlib wants a uLongf pointer, which need not be the same type as size_t, so the length
      // travels through z and back.
      uLongf z = n;
      ASSERT_EQ(compress(packed.data(), &z, certificate.data(), certificate.size()), Z_OK);
      n = z;
    } else if (algorithm == 2) {
      ASSERT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, certificate.size(),
                                        certificate.data(), &n, packed.data()));
    } else {
      n = ZSTD_compress(packed.data(), n, certificate.data(), certificate.size(), 3);
      ASSERT_FALSE(ZSTD_isError(n));
    }
    // Cuts off the unused tail; otherwise PutVector would send it as part of the compressed data.
    packed.resize(n);
    Bytes body;
    WireWriter w(body);
    w.U16(algorithm);
    // This is the length after decompression, 3000 or 0x000bb8, while the prefix written by
    // PutVector counts the packed bytes.
    w.U24(static_cast<uint32_t>(certificate.size()));
    w.PutVector(3, packed);
    auto opened = DecompressCertificate(body);
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    EXPECT_EQ(*opened, certificate);

    // A length that does not match what the data holds is refused.
    Bytes lying;
    WireWriter lw(lying);
    lw.U16(algorithm);
    // Claims 3001 bytes over data that opens to 3000. The wrapper itself still parses, so the
    // failure comes from opening the data and carries a different text from the malformed cases.
    lw.U24(static_cast<uint32_t>(certificate.size() + 1));
    lw.PutVector(3, packed);
    EXPECT_EQ(DecompressCertificate(lying).error().text(), "tls: bad compressed certificate");
  }
}

TEST(Messages, ReaderJoinsPiecesAndSplitsRecords) {
  MessageReader r;
  // Two messages back to back: 08 with length 000002 and body 0000, then 14 with length 000003 and
  // body aabbcc.
  const Bytes two = FromHex("08000002000014000003aabbcc");
  // Three bytes end inside the 4-byte header, so the reader cannot know the length yet and must
  // wait.
  r.Add(std::span<const uint8_t>(two).first(3));
  EXPECT_FALSE(r.Next());
  r.Add(std::span<const uint8_t>(two).subspan(3));
  auto first = r.Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, message::kEncryptedExtensions);
  // The returned bytes include the 4-byte header as well as the body.
  EXPECT_EQ(first->second, FromHex("0800000200"
                                   "00"));
  auto second = r.Next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->first, message::kFinished);
  EXPECT_TRUE(r.Empty());
  // Only a header arrives, announcing 0xffffff (16777215) bytes. The reader must report this from
  // the length alone, before any of the body is there.
  r.Add(FromHex("0bffffff"));
  EXPECT_TRUE(r.TooLarge());
}

// RFC 8448, "Simple 1-RTT Handshake": the early secret without a PSK and the secret derived
// from it for the handshake.
TEST(KeySchedule, FirstStepsOfRfc8448) {
  const Bytes early = HkdfExtract(EVP_sha256(), {}, {});
  EXPECT_EQ(early, FromHex("33ad0a1c607ec03b09e6cd9893680ce210adf300aa1f2660e1b22e10f170f92a"));
  // This step starts from the computed early secret, so an error in the extract step shows in both
  // checks.
  EXPECT_EQ(DeriveSecret(EVP_sha256(), early, "derived", {}),
            FromHex("6f2615a108c702c5678f54fc9dbab69716c076189c48250cebeac3576c3611ba"));
}

}  // namespace
}  // namespace tarsel::component::tls::handshake
