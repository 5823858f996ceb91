/*
 * Tests the stream connection, the keystreams and the datagram form without a network. Streams are
 * written to an in-memory connection, whose recorded writes show the layout on the wire, and are
 * then read back through a second Conn. Two keystreams are compared with independently built ones,
 * and datagrams are tried at the exact sizes where they start to fail.
 */
#include "transport/shadowsocks/shadowstream/conn.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/shadowsocks/shadowstream/packet.h"

namespace tarsel::transport::shadowsocks::shadowstream {
namespace {

using crypto::MemoryConn;

// i * 13 alone repeats every 256 bytes, which would make 2048-byte pieces look alike. The i / 257
// term shifts them: v[0] is 0 but v[2048] is 7, so swapped or repeated pieces are noticed.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<uint8_t>(i * 13 + i / 257);
  return v;
}

struct CipherCase {
  const char* name;
  Result<CipherPtr> (*make)(std::span<const uint8_t>);
  size_t key;
  size_t iv;
};

// The numbers are key and IV sizes in bytes; the round trip checks the second against the IV
// actually drawn.
const CipherCase kCiphers[] = {
    {"rc4-md5", RC4MD5, 16, 16},
    {"aes-128-ctr", AESCTR, 16, 16},
    {"aes-256-ctr", AESCTR, 32, 16},
    {"aes-128-cfb", AESCFB, 16, 16},
    {"aes-192-cfb", AESCFB, 24, 16},
    {"chacha20", ChaCha20, 32, 8},
    {"chacha20-ietf", Chacha20IETF, 32, 12},
    {"xchacha20", Xchacha20, 32, 24},
};

TEST(StreamConn, RoundTripsWithIvFirstAnd2048BytePieces) {
  const auto data = Pattern(10000);
  for (const auto& cc : kCiphers) {
    SCOPED_TRACE(cc.name);
    auto c = cc.make(std::vector<uint8_t>(cc.key, 5));
    ASSERT_TRUE(c.ok());
    boost::asio::io_context ioc;
    auto sink = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
    Conn w(sink, *c);
    auto iv = w.ObtainWriteIV();
    ASSERT_TRUE(iv.ok());
    EXPECT_EQ(iv->size(), cc.iv);
    EXPECT_EQ(*w.ObtainWriteIV(), *iv);
    EXPECT_EQ(conn::RunTask(ioc, w.Write(data)).n, data.size());
    // One write for the IV, then 10000 bytes as four pieces of 2048 and a last one of 1808.
    ASSERT_EQ(sink->writes.size(), 6u);
    EXPECT_EQ(sink->writes[0], *iv);
    EXPECT_EQ(sink->writes[1].size(), 2048u);
    EXPECT_EQ(sink->writes[5].size(), 1808u);
    // The IV has already gone out, so an empty write adds nothing to the sink.
    EXPECT_EQ(conn::RunTask(ioc, w.Write({})).n, 0u);
    EXPECT_EQ(sink->writes.size(), 6u);

    // Read back in uneven pieces: the keystream position carries across reads.
    auto src = std::make_shared<MemoryConn>(ioc, sink->Written(), 77);
    Conn r(src, *c);
    std::vector<uint8_t> got;
    std::vector<uint8_t> buf(333);
    for (;;) {
      conn::IoResult res = conn::RunTask(ioc, r.Read(buf));
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(res.n));
      if (res.err) break;
    }
    EXPECT_TRUE(got == data);
    // The source is drained by now, so this has to be the IV kept from the first read.
    EXPECT_EQ(*conn::RunTask(ioc, r.ObtainReadIV()), *iv);
  }
}

TEST(StreamCipher, KeystreamsMatchReferences) {
  // RC4-MD5 for IV v is RC4 keyed with MD5(key || v).
  const std::vector<uint8_t> key(16, 1), iv(16, 2), zeros(100, 0);
  auto rc4md5 = *RC4MD5(key);
  std::vector<uint8_t> a(100);
  // XORing zeros leaves the bare keystream, which makes the two outputs directly comparable.
  rc4md5->Encrypter(iv)->XorKeyStream(a.data(), zeros);
  std::vector<uint8_t> b(100);
  (*crypto::NewRc4(crypto::Md5(key, iv)))->XorKeyStream(b.data(), zeros);
  EXPECT_EQ(a, b);

  // ChaCha20 (IETF) against OpenSSL's, whose IV is the 32-bit counter then the nonce; fed in
  // uneven pieces so the partial-block path is used.
  const std::vector<uint8_t> k(32, 7), nonce(12, 9);
  std::vector<uint8_t> ours(1000);
  auto ks = (*Chacha20IETF(k))->Encrypter(nonce);
  // Steps grow 1, 3, 7, 15 and so on, so pieces start at 0, 1, 4, 11. The last starts at 502 and
  // is cut to 498 bytes.
  for (size_t off = 0, step = 1; off < ours.size(); off += step, step = step * 2 + 1) {
    const size_t n = std::min(step, ours.size() - off);
    ks->XorKeyStream(ours.data() + off, {ours.data() + off, n});
  }
  std::vector<uint8_t> ref(1000);
  std::vector<uint8_t> ossl_iv(16, 0);
  // The first four bytes stay zero, so OpenSSL's block counter starts at 0.
  std::copy(nonce.begin(), nonce.end(), ossl_iv.begin() + 4);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, k.data(), ossl_iv.data());
  std::vector<uint8_t> in(1000, 0);
  int n = 0;
  EVP_EncryptUpdate(ctx, ref.data(), &n, in.data(), 1000);
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(ours, ref);
}

TEST(StreamPacket, PackAndUnpack) {
  auto c = *AESCFB(std::vector<uint8_t>(16, 4));
  std::vector<uint8_t> buf(100);
  const std::vector<uint8_t> msg = {1, 2, 3};
  auto pkt = Pack(buf, msg, *c);
  ASSERT_TRUE(pkt.ok());
  // 16 bytes of IV and 3 of message.
  EXPECT_EQ(pkt->size(), 19u);
  auto plain = UnpackInplace(*pkt, *c);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(std::vector<uint8_t>(plain->begin(), plain->end()), msg);
  // An IV with nothing behind it is a valid empty datagram; one byte less is an error.
  EXPECT_TRUE(UnpackInplace(std::span<uint8_t>(buf.data(), 16), *c)->empty());
  EXPECT_TRUE(Is(UnpackInplace(std::span<uint8_t>(buf.data(), 15), *c).error(), kShortPacket));
  // One byte below the 19 that this message needs.
  std::vector<uint8_t> small(18);
  EXPECT_TRUE(Is(Pack(small, msg, *c).error(), crypto::kShortBuffer));
}

}  // namespace
}  // namespace tarsel::transport::shadowsocks::shadowstream
