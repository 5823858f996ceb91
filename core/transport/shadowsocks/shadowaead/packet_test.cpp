/*
 * Checks the datagram codec twice: directly on buffers, for exact sizes and each kind of failure,
 * and through two wrapped UDP sockets on loopback. The direct test reuses one large buffer, so the
 * packet view taken from it holds only until the next Pack. The socket test runs each send and
 * receive to completion in turn.
 */
#include "transport/shadowsocks/shadowaead/packet.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/udp_conn.h"
#include "transport/shadowsocks/crypto/errors.h"

namespace tarsel::transport::shadowsocks::shadowaead {
namespace {

CipherPtr Aes(size_t key) {
  return *AESGCM(std::vector<uint8_t>(key, 9));
}

TEST(AeadPacket, SizesAndFailures) {
  const CipherPtr aes128 = Aes(16);
  std::vector<uint8_t> buf(65536);
  const std::vector<uint8_t> payload(100, 'x');
  auto pkt = Pack(buf, payload, *aes128);
  ASSERT_TRUE(pkt.ok());
  EXPECT_EQ(pkt->size(), 16u + 100u + 16u);

  std::vector<uint8_t> out(200);
  auto plain = Unpack(out, *pkt, *aes128);
  ASSERT_TRUE(plain.ok()) << plain.error().text();
  EXPECT_TRUE(std::equal(plain->begin(), plain->end(), payload.begin(), payload.end()));

  // 0 and 15 bytes cannot hold the salt; 16 and 31 hold it but not the tag. At 32 the length check
  // would pass.
  for (size_t n : {size_t{0}, size_t{15}, size_t{16}, size_t{31}}) {
    auto r = Unpack(out, std::span<const uint8_t>(buf.data(), n), *aes128);
    EXPECT_TRUE(Is(r.error(), kShortPacket)) << n;
  }
  std::vector<uint8_t> forged(pkt->begin(), pkt->end());
  // Byte 20 lies behind the 16-byte salt, in the encrypted payload, so the key stays right and the
  // tag check fails.
  forged[20] ^= 1;
  EXPECT_TRUE(Is(Unpack(out, forged, *aes128).error(), crypto::kAuthFailed));
  // One byte less than the payload: 16 + 99 + 16 = 131, below the packet's 132.
  std::vector<uint8_t> small(99);
  EXPECT_TRUE(Is(Unpack(small, *pkt, *aes128).error(), crypto::kShortBuffer));

  // 65536 bytes hold a 32-byte salt, a tag and at most 65488 payload bytes.
  const CipherPtr aes256 = Aes(32);
  EXPECT_TRUE(Pack(buf, std::vector<uint8_t>(65488), *aes256).ok());
  EXPECT_TRUE(Is(Pack(buf, std::vector<uint8_t>(65489), *aes256).error(), crypto::kShortBuffer));
}

TEST(AeadPacket, ConnectionsExchangeDatagrams) {
  namespace asio = boost::asio;
  using asio::ip::udp;
  asio::io_context ioc;
  const CipherPtr c = *XChacha20Poly1305(std::vector<uint8_t>(32, 3));
  auto a = NewPacketConn(
      std::make_shared<conn::UdpConn>(udp::socket(ioc, {asio::ip::address_v4::loopback(), 0})), c);
  auto b = NewPacketConn(
      std::make_shared<conn::UdpConn>(udp::socket(ioc, {asio::ip::address_v4::loopback(), 0})), c);
  const std::vector<uint8_t> msg = {1, 2, 3, 4, 5};
  const conn::Addr to = b->LocalAddr();
  // The count is the 5 payload bytes, without salt and tag.
  EXPECT_EQ(conn::RunTask(ioc, a->WriteTo(msg, to)).n, msg.size());
  std::vector<uint8_t> buf(2048);
  conn::ReadFromResult r = conn::RunTask(ioc, b->ReadFrom(buf));
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 5), msg);
  EXPECT_EQ(r.addr, a->LocalAddr());

  EXPECT_EQ(conn::RunTask(ioc, a->WriteTo(msg, to)).n, msg.size());
  // The second datagram takes the other receive path, where the connection supplies the buffer.
  conn::PacketRead w = conn::RunTask(ioc, b->WaitReadFrom());
  ASSERT_FALSE(w.err) << w.err.text();
  EXPECT_EQ(std::vector<uint8_t>(w.data.Bytes().begin(), w.data.Bytes().end()), msg);
}

}  // namespace
}  // namespace tarsel::transport::shadowsocks::shadowaead
