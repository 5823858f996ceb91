// TUIC version 4 commands: byte layouts, stream reading and the token.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/tuic/v4/command.h"

namespace tarsel::transport::tuic::v4 {
namespace {

namespace asio = boost::asio;
namespace nc = common::net::conn;
using shadowsocks::crypto::MemoryConn;
using V4Bytes = std::vector<uint8_t>;

// Puts the parts end to end, so that expected layouts and stream contents can be written piece by
// piece.
V4Bytes Join(std::initializer_list<V4Bytes> parts) {
  V4Bytes out;
  for (const V4Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Two lowercase digits for each byte, high half first, so 0x0a becomes "0a" and the length is
// always twice that of the input.
std::string HexOf(std::span<const uint8_t> b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s.push_back(digits[x >> 4]);
    s.push_back(digits[x & 15]);
  }
  return s;
}

TEST(TuicV4Codec, CommandsHaveTheirLayout) {
  Authenticate auth;
  auth.token.fill(0x11);
  Packet packet;
  // Four different bytes, so a wrong byte order would show: the packet below must carry them as 1,
  // 2, 3, 4.
  packet.assoc_id = 0x01020304;
  packet.addr = v5::NewAddressAddrPort(asio::ip::make_address("10.0.0.1"), 53);
  packet.data = {'x', 'y'};
  Packet ipv6_packet;
  ipv6_packet.addr = v5::NewAddressAddrPort(asio::ip::make_address("::1"), 1);
  Address none;  // version 4 has no type none: its port is written anyway
  none.port = 0x0102;
  V4Bytes heartbeat;
  AppendHeartbeat(heartbeat);

  // `bytes_len` is the size the code announces and `got` what it really writes; both are held
  // against `want`, so the announced sizes cannot drift from the encoding.
  struct Case {
    const char* name;
    V4Bytes got;
    size_t bytes_len;
    V4Bytes want;
  };
  const Case cases[] = {
      {"heartbeat", heartbeat, 2, {0x04, 0x04}},
      {"authenticate", Encode(auth), Authenticate::kBytesLen,
       Join({{0x04, 0x00}, V4Bytes(32, 0x11)})},
      {"dissociate",
       Encode(Dissociate{0xa1b2c3d4}),
       Dissociate::kBytesLen,
       {0x04, 0x03, 0xa1, 0xb2, 0xc3, 0xd4}},
      {"response ok", Encode(Response{kReplySucceeded}), Response::kBytesLen, {0x04, 0xff, 0x00}},
      {"response failed", Encode(Response{kReplyFailed}), Response::kBytesLen, {0x04, 0xff, 0xff}},
      {"packet",
       Encode(packet),
       packet.BytesLen(),
       {0x04, 0x02, 1, 2, 3, 4, 0, 2, 0x01, 10, 0, 0, 1, 0, 53, 'x', 'y'}},
      {"connect without address", Encode(Connect{none}), 2 + 3, {0x04, 0x01, 0xff, 0x01, 0x02}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.want) << c.name;
    EXPECT_EQ(c.bytes_len, c.want.size()) << c.name;
  }
  // A packet with an IPv6 address and no data consists of overhead alone: 2 bytes of head, 4 of
  // association, 2 of length, and 1 + 16 + 2 of address, which makes 27.
  EXPECT_EQ(ipv6_packet.BytesLen(), kPacketOverheadBytes);
  EXPECT_EQ(Encode(ipv6_packet).size(), 27u);
  EXPECT_EQ(CommandTypeString(0xff), "Response");
  EXPECT_EQ(CommandTypeString(0x10), "UnknowCommand: 0x10");
}

// Several commands lie in one stream and are read in turn. Each reader must take exactly its own
// bytes, or the next one would start in the wrong place.
TEST(TuicV4Codec, StreamReading) {
  Packet packet;
  packet.assoc_id = 0xfffffffe;
  packet.addr = v5::NewAddressAddrPort(asio::ip::make_address("2001:db8::2"), 443);
  packet.data = V4Bytes(500, 7);
  const V4Bytes trailer = {'z'};

  asio::io_context ioc;
  // Segments of 5 bytes do not line up with the commands. The packet has 27 + 500 = 527 bytes, so
  // its end falls inside a segment that also holds the start of the first Response.
  auto stream = std::make_shared<MemoryConn>(
      ioc, Join({Encode(packet), Encode(Response{0x00}), Encode(Response{0x42}), trailer}), 5);
  Result<Packet> p = nc::RunTask(ioc, ReadPacket(*stream));
  ASSERT_TRUE(p.ok()) << p.error().text();
  EXPECT_EQ(p->assoc_id, packet.assoc_id);
  EXPECT_EQ(p->addr, packet.addr);
  EXPECT_EQ(p->data, packet.data);
  Result<Response> ok = nc::RunTask(ioc, ReadResponse(*stream));
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok->Succeeded());
  // Any reply but 0xff counts as accepted.
  Result<Response> odd = nc::RunTask(ioc, ReadResponse(*stream));
  ASSERT_TRUE(odd.ok());
  EXPECT_TRUE(odd->Succeeded());
  uint8_t rest[4];
  nc::IoResult left = nc::RunTask(ioc, stream->Read(rest));
  // Only the trailer is left, which shows that the three readers together took neither a byte too
  // many nor one too few.
  EXPECT_EQ(left.n, 1u);
  EXPECT_EQ(rest[0], 'z');

  // A Connect where a Response belongs.
  auto wrong = std::make_shared<MemoryConn>(ioc, V4Bytes{0x04, 0x01, 0x01, 1, 2, 3, 4, 0, 80});
  // The head is valid in itself, so the error must come from comparing its type with the expected
  // one, and it names the type that was found.
  Result<Response> r = nc::RunTask(ioc, ReadResponse(*wrong));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "error command type: Connect");

  // The datagram form reads the same packet; a cut one fails.
  EXPECT_TRUE(DecodePacket(Encode(packet)).ok());
  // The length field still says 500 while 499 bytes of data remain, so decoding has to fail and
  // not return a shorter packet.
  V4Bytes cut = Encode(packet);
  cut.pop_back();
  EXPECT_FALSE(DecodePacket(cut).ok());
}

// Compares whole digests, 32 bytes or 64 hexadecimal digits. The token depends on the text alone,
// not on a connection, so client and server can each compute it beforehand.
TEST(TuicV4Token, IsTheBlake3HashOfTheText) {
  EXPECT_EQ(HexOf(GenTKN("")), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(HexOf(GenTKN("abc")),
            "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

}  // namespace
}  // namespace tarsel::transport::tuic::v4
