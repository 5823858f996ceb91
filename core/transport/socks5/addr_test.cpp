#include "transport/socks5/addr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/socks5/udp_packet.h"

namespace tarsel::transport::socks5 {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(ParseAddr, EncodesTextForms) {
  Bytes v6(19, 0);
  v6[0] = 4;
  v6[16] = 1;
  v6[17] = 0x01;
  v6[18] = 0xBB;
  Bytes example = Concat({{3, 7}, Bytes{'e', 'x', 'a', 'm', 'p', 'l', 'e'}, {0, 0}});
  std::string zoned = "fe80::1%eth0";
  Bytes zoned_bytes =
      Concat({{3, static_cast<uint8_t>(zoned.size())}, Bytes(zoned.begin(), zoned.end()), {0, 80}});
  struct Case {
    std::string text;
    Bytes want;
  } cases[] = {
      {"1.2.3.4:80", {1, 1, 2, 3, 4, 0, 80}},
      {"[::1]:443", v6},
      {"[::ffff:1.2.3.4]:80", {1, 1, 2, 3, 4, 0, 80}},
      {"example:0", example},
      {"[fe80::1%eth0]:80", zoned_bytes},
  };
  for (const auto& c : cases) {
    auto got = ParseAddr(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->bytes(), c.want) << c.text;
  }
}

TEST(ParseAddr, RejectsMalformedTexts) {
  std::string host255(255, 'a');
  ASSERT_TRUE(ParseAddr(host255 + ":1"));
  EXPECT_EQ(ParseAddr(host255 + ":1")->bytes().size(), 259u);
  for (std::string bad : {std::string(256, 'a') + ":1", std::string("a:65536"), std::string("a:"),
                          std::string("a"), std::string("a:-1"), std::string("a:1x"),
                          std::string("::1:80"), std::string("[::1]x:80")}) {
    EXPECT_FALSE(ParseAddr(bad)) << bad;
  }
}

TEST(AddrString, PrintsHostAndPort) {
  EXPECT_EQ(AddrString(Bytes{3, 3, 'a', ':', 'b', 0, 80}), "[a:b]:80");
  EXPECT_EQ(AddrString(Bytes{1, 127, 0, 0, 1, 0x1F, 0x90}), "127.0.0.1:8080");
  EXPECT_EQ(ParseAddr("[2001:db8::1]:53")->String(), "[2001:db8::1]:53");
  auto mapped = AddrFromStdAddrPort(boost::asio::ip::make_address("::ffff:10.0.0.1"), 7);
  EXPECT_EQ(mapped.bytes()[0], kAtypIPv6);
  EXPECT_EQ(mapped.String(), "10.0.0.1:7");
  EXPECT_EQ(AddrString(Bytes{2, 1, 2}), ":");
  EXPECT_EQ(AddrString(Bytes{}), ":");
}

TEST(Addr, UDPEndpointAndConnectionAddresses) {
  namespace conn = common::net::conn;
  auto udp = UDPAddr(ParseAddr("1.2.3.4:53")->view());
  ASSERT_TRUE(udp);
  EXPECT_EQ(udp->String(), "1.2.3.4:53");
  EXPECT_FALSE(UDPAddr(ParseAddr("example.com:53")->view()));
  EXPECT_FALSE(UDPAddr(Bytes{}));

  auto tcp = conn::Addr::Tcp(boost::asio::ip::make_address("::ffff:127.0.0.1"), 8080);
  EXPECT_EQ(ParseAddrToSocksAddr(tcp)->bytes(), (Bytes{1, 127, 0, 0, 1, 0x1F, 0x90}));
  auto domain = conn::Addr::Domain("tcp", "example.com", 443);
  EXPECT_EQ(ParseAddrToSocksAddr(domain)->String(), "example.com:443");
  EXPECT_FALSE(ParseAddrToSocksAddr(conn::Addr()));
}

TEST(UDPPacket, RoundTripAndErrors) {
  auto addr = *ParseAddr("1.2.3.4:53");
  Bytes payload{9, 8, 7};
  auto packet = EncodeUDPPacket(addr.view(), payload);
  ASSERT_TRUE(packet);
  auto decoded = DecodeUDPPacket(*packet);
  ASSERT_FALSE(decoded.err);
  EXPECT_EQ(Addr(*decoded.addr), addr);
  EXPECT_EQ(Bytes(decoded.payload.begin(), decoded.payload.end()), payload);
  EXPECT_FALSE(EncodeUDPPacket(AddrView{}, payload));

  Bytes bare{0, 0, 0, 1, 1, 2, 3, 4, 0, 0x35};
  auto empty_payload = DecodeUDPPacket(bare);
  ASSERT_FALSE(empty_payload.err);
  EXPECT_EQ(AddrString(*empty_payload.addr), "1.2.3.4:53");
  EXPECT_TRUE(empty_payload.payload.empty());

  struct Case {
    Bytes packet;
    std::string err;
  } cases[] = {
      {{0, 0, 0, 1}, "insufficient length of packet"},
      {{0, 1, 0, 1, 1, 2, 3, 4, 0, 1}, "reserved fields should be zero"},
      {{0, 0, 1, 1, 1, 2, 3, 4, 0, 1}, "discarding fragmented payload"},
      {{0, 0, 0, 3, 0}, "failed to read UDP header"},
  };
  for (const auto& c : cases) {
    auto d = DecodeUDPPacket(c.packet);
    ASSERT_TRUE(d.err);
    EXPECT_EQ(d.err.text(), c.err);
    EXPECT_FALSE(d.addr);
  }
}

}  // namespace
}  // namespace tarsel::transport::socks5
