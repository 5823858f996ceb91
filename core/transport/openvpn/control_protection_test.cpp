// tls-auth, tls-crypt and tls-crypt-v2: key selection by direction, tamper detection, lengths.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "transport/openvpn/control_protection.h"

namespace tarsel::transport::openvpn {
namespace {

// Because 7 is odd, i * 7 takes 256 different values modulo 256, so no two bytes of the key are
// equal. Slices at different offsets therefore differ, and a wrong offset shows up as a failed
// tag. With seed 1 the slice at 64 starts with 193 and the one at 192 with 65.
std::vector<uint8_t> StaticKey(uint8_t seed = 1) {
  std::vector<uint8_t> k(256);
  for (size_t i = 0; i < k.size(); ++i)
    k[i] = static_cast<uint8_t>(i * 7 + seed);
  return k;
}

// 0x38 is opcode 7, a client hard reset, with key id 0, followed by the session id.
const std::vector<uint8_t> kHeader = {0x38, 1, 2, 3, 4, 5, 6, 7, 8};
// The body of a reset: no acks and message id 0.
const std::vector<uint8_t> kPlain = {0, 0, 0, 0, 0};

TEST(OpenVPNTLSAuth, Sha1AddsTagAndIDAndKeepsHeader) {
  auto a = TLSAuth::New(StaticKey(), "", "sha1");
  ASSERT_TRUE(a) << a.error().text();
  auto w = a->Wrap(kHeader, 1, 0x5F000000, kPlain);
  ASSERT_TRUE(w);
  // The 28 extra bytes are the 20-byte SHA1 tag and 4 each for packet id and time, 42 in all.
  EXPECT_EQ(w->size(), kHeader.size() + kPlain.size() + 28);
  EXPECT_TRUE(std::equal(kHeader.begin(), kHeader.end(), w->begin()));
  auto u = a->Unwrap(*w);
  ASSERT_TRUE(u) << u.error().text();
  EXPECT_EQ(u->header, kHeader);
  EXPECT_EQ(u->packet_id, 1u);
  EXPECT_EQ(u->time, 0x5F000000u);
  EXPECT_EQ(u->plain, kPlain);
}

// Whether a packet is accepted depends on one question: does the receiver verify with the slice
// the sender signed with? "0" and "" sign with the slice at 64, "1" with the one at 192. "1" and
// "" verify with 64, "0" with 192.
TEST(OpenVPNTLSAuth, DirectionsPairUp) {
  struct Row {
    const char* sender;
    const char* receiver;
    bool accepted;
  };
  const Row rows[] = {
      {"0", "1", true},  {"0", "", true}, {"0", "0", false}, {"1", "0", true},
      {"1", "1", false}, {"", "", true},  {"", "1", true},   {"1", "", false},
  };
  for (const Row& r : rows) {
    auto s = TLSAuth::New(StaticKey(), r.sender, "SHA256");
    auto d = TLSAuth::New(StaticKey(), r.receiver, "SHA256");
    ASSERT_TRUE(s && d);
    auto w = s->Wrap(kHeader, 2, 3, kPlain);
    ASSERT_TRUE(w);
    auto u = d->Unwrap(*w);
    EXPECT_EQ(bool(u), r.accepted) << r.sender << " -> " << r.receiver;
    if (!u) {
      EXPECT_EQ(u.error().text(), "tls-auth authentication failed");
    }
  }
}

TEST(OpenVPNTLSAuth, Errors) {
  std::vector<uint8_t> short_key(255);
  // The key length is checked before the direction and the digest.
  EXPECT_EQ(TLSAuth::New(short_key, "x", "nope").error().text(),
            "invalid tls-auth static key length 255, expected 256");
  // Both the direction and the digest are bad here, and the direction is the one reported.
  EXPECT_EQ(TLSAuth::New(StaticKey(), "2", "nope").error().text(),
            "invalid tls-auth key-direction \"2\", expected '0', '1', or ''");
  // Normalising does not accept every spelling: "SHA-1" works below, while "SHA-256" is refused.
  EXPECT_EQ(TLSAuth::New(StaticKey(), "", "SHA-256").error().text(),
            "tls-auth: unsupported openvpn auth \"SHA-256\"");
  struct Digests {
    const char* name;
    size_t tag;
  };
  // An empty name falls back to a digest with a 32-byte tag, and letter case is ignored.
  for (Digests d : {Digests{"md5", 16}, {"SHA-1", 20}, {"", 32}, {"sha384", 48}, {"SHA512", 64}})
    EXPECT_EQ(TLSAuth::New(StaticKey(), "", d.name)->TagSize(), d.tag) << d.name;
  auto a = TLSAuth::New(StaticKey(), "", "SHA1");
  EXPECT_EQ(a->Wrap(std::vector<uint8_t>(8), 1, 1, kPlain).error().text(),
            "invalid tls-auth header length 8, expected 9");
  // 9 + 20 + 8 bytes leave no body byte.
  EXPECT_EQ(a->Unwrap(std::vector<uint8_t>(37)).error().text(), "tls-auth packet too short");
}

// Client and server use opposite halves of the same key, so a packet returned to its own sender
// fails: the client signs with the slice at 192 and verifies with the one at 64.
TEST(OpenVPNTLSCrypt, OnlyTheOtherDirectionUnwraps) {
  auto client = TLSCrypt::New(StaticKey(), true);
  auto server = TLSCrypt::New(StaticKey(), false);
  ASSERT_TRUE(client && server);
  auto w = client->Wrap(kHeader, 7, 9, kPlain);
  ASSERT_TRUE(w);
  // 9 header bytes, 8 for id and time and 32 for the tag, then a body as long as the plain one,
  // since counter mode adds no padding.
  EXPECT_EQ(w->size(), 49 + kPlain.size());
  auto u = server->Unwrap(*w);
  ASSERT_TRUE(u) << u.error().text();
  EXPECT_EQ(u->plain, kPlain);
  EXPECT_EQ(u->packet_id, 7u);
  EXPECT_EQ(u->time, 9u);
  EXPECT_EQ(client->Unwrap(*w).error().text(), "tls-crypt authentication failed");
  // The body is encrypted: the plain zeros do not appear after the tag.
  EXPECT_NE(std::vector<uint8_t>(w->begin() + 49, w->end()), kPlain);
}

// Flips each of the 52 * 8 = 416 bits in turn. In the first 17 bytes or the body, a flip changes
// what the HMAC is computed over; in the first half of the tag it changes the IV too; in the
// second half it changes only the tag compared. The length stays the same, so the error is the
// same one each time.
TEST(OpenVPNTLSCrypt, AnyFlippedBitFails) {
  auto client = TLSCrypt::New(StaticKey(), true);
  auto server = TLSCrypt::New(StaticKey(), false);
  auto w = client->Wrap(kHeader, 1, 2, std::vector<uint8_t>{1, 2, 3});
  for (size_t byte = 0; byte < w->size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<uint8_t> bad = *w;
      bad[byte] ^= static_cast<uint8_t>(1 << bit);
      auto u = server->Unwrap(bad);
      ASSERT_FALSE(u) << byte << "/" << bit;
      EXPECT_EQ(u.error().text(), "tls-crypt authentication failed");
    }
  }
}

TEST(OpenVPNTLSCrypt, LengthsAndErrors) {
  auto client = TLSCrypt::New(StaticKey(), true);
  auto server = TLSCrypt::New(StaticKey(), false);
  // One byte below the minimum; the next case shows that 49 bytes with an empty body are accepted.
  EXPECT_EQ(server->Unwrap(std::vector<uint8_t>(48)).error().text(), "tls-crypt packet too short");
  auto empty = client->Wrap(kHeader, 1, 1, {});
  ASSERT_EQ(empty->size(), 49u);
  auto u = server->Unwrap(*empty);
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->plain.empty());
  EXPECT_EQ(client->Wrap(std::vector<uint8_t>(10), 1, 1, kPlain).error().text(),
            "invalid tls-crypt header length 10, expected 9");
  EXPECT_EQ(TLSCrypt::New(std::vector<uint8_t>(100), true).error().text(),
            "invalid tls-crypt static key length 100, expected 256");
}

TEST(OpenVPNTLSCrypt, IVIsTheTagStartAndTagCoversHeaderIDTimeAndPlain) {
  // Rebuild the packet with the documented layout from the primitives.
  const std::vector<uint8_t> key = StaticKey(3);
  auto client = TLSCrypt::New(key, true);
  const std::vector<uint8_t> plain = {0xAA, 0xBB, 0xCC};
  auto w = client->Wrap(kHeader, 0x01020304, 0x0A0B0C0D, plain);
  // The 17 bytes in front of the tag: header, packet id, time. They are authenticated but stay
  // readable.
  std::vector<uint8_t> ad = kHeader;
  ad.insert(ad.end(), {1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D});
  uint8_t tag[32];
  // 192 is the client's send half at 128 plus 64 for its HMAC key; the cipher key below starts at
  // 128 itself.
  HmacSum({EVP_sha256(), 32}, Bytes(key.data() + 192, 32), {ad, plain}, tag);
  std::vector<uint8_t> want = ad;
  want.insert(want.end(), tag, tag + 32);
  std::vector<uint8_t> cipher(plain.size());
  // An Error converts to true when it holds a failure, so false means success here.
  ASSERT_FALSE(AesCtr256(Bytes(key.data() + 128, 32), Bytes(tag, 16), plain, cipher.data()));
  want.insert(want.end(), cipher.begin(), cipher.end());
  EXPECT_EQ(*w, want);
}

// Builds a PEM block for the decoder tests, with any label, so that a wrong label can be tried on
// otherwise valid data.
std::string Pem(const std::string& type, const std::vector<uint8_t>& body) {
  // Base64 gives 4 characters for every 3 bytes or part of them, and EVP_EncodeBlock also writes a
  // closing NUL, hence the + 1. For 259 bytes that is 4 * 87 + 1 = 349, and the resize to 348
  // drops the NUL.
  std::string b64(4 * ((body.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), body.data(),
                                static_cast<int>(body.size()));
  b64.resize(static_cast<size_t>(n));
  std::string out = "-----BEGIN " + type + "-----\n";
  // PEM bodies are split into lines of 64 characters; 348 characters make five full lines and one
  // of 28.
  for (size_t i = 0; i < b64.size(); i += 64)
    out += b64.substr(i, 64) + "\n";
  return out + "-----END " + type + "-----\n";
}

TEST(OpenVPNTLSCryptV2, ClientKeyFile) {
  std::vector<uint8_t> body = StaticKey();
  body.insert(body.end(), {9, 8, 7});
  // Text before and after the block is ignored, so a key file may carry notes around it.
  auto k = DecodeTLSCryptV2ClientKey("leading text\n" +
                                     Pem("OpenVPN tls-crypt-v2 client key", body) + "trailer");
  ASSERT_TRUE(k) << k.error().text();
  EXPECT_EQ(k->client_key, StaticKey());
  EXPECT_EQ(k->wrapped_key, (std::vector<uint8_t>{9, 8, 7}));
  EXPECT_EQ(
      DecodeTLSCryptV2ClientKey(Pem("OpenVPN tls-crypt-v2 client key", StaticKey())).error().text(),
      "tls-crypt-v2 client PEM missing wrapped key");
  // The same bytes under the server label are refused, so the label alone decides.
  EXPECT_EQ(DecodeTLSCryptV2ClientKey(Pem("OpenVPN tls-crypt-v2 server key", body)).error().text(),
            "invalid tls-crypt-v2 client PEM");
  EXPECT_EQ(DecodeTLSCryptV2ClientKey("no block").error().text(),
            "invalid tls-crypt-v2 client PEM");
}

// A plain tls-crypt server made from the same key can read the packet, which shows that v2 sends
// in the client direction and that Wrap leaves the wrapped key out of the packet.
TEST(OpenVPNTLSCryptV2, UsesTheClientDirectionAndKeepsTheWrappedKey) {
  auto v2 = TLSCryptV2::New(StaticKey(), std::vector<uint8_t>{1, 2});
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->WrappedClientKey(), (std::vector<uint8_t>{1, 2}));
  auto server = TLSCrypt::New(StaticKey(), false);
  auto w = v2->Wrap(kHeader, 1, 1, kPlain);
  EXPECT_TRUE(server->Unwrap(*w));
  // The key length is checked first, and the error names tls-crypt-v2 although the base class has
  // its own length check.
  EXPECT_EQ(TLSCryptV2::New(std::vector<uint8_t>(10), std::vector<uint8_t>{1}).error().text(),
            "invalid tls-crypt-v2 key material length 10, expected 256");
  EXPECT_EQ(TLSCryptV2::New(StaticKey(), {}).error().text(),
            "missing wrapped tls-crypt-v2 client key");
}

}  // namespace
}  // namespace tarsel::transport::openvpn
