#include "transport/shadowsocks/method/method.h"

#include <gtest/gtest.h>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/shadowsocks/method/socks_addr.h"

namespace tarsel::transport::shadowsocks::method {
namespace {

namespace ip = boost::asio::ip;

TEST(SocksAddr, EncodesAndDecodes) {
  struct Case {
    conn::Addr addr;
    std::vector<uint8_t> wire;
  } cases[] = {
      {conn::Addr::Udp(ip::make_address("1.2.3.4"), 53), {1, 1, 2, 3, 4, 0, 53}},
      {conn::Addr::Udp(ip::make_address("::ffff:1.2.3.4"), 80), {1, 1, 2, 3, 4, 0, 80}},
      {conn::Addr::Udp(ip::make_address("2001:db8::1"), 443),
       {4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0xbb}},
      {conn::Addr::Domain("udp", "ab.c", 258), {3, 4, 'a', 'b', '.', 'c', 1, 2}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(SocksAddrLen(c.addr), c.wire.size()) << c.addr.String();
    std::vector<uint8_t> out(c.wire.size());
    WriteSocksAddr(out.data(), c.addr);
    EXPECT_EQ(out, c.wire) << c.addr.String();
    auto back = ReadSocksAddr(out, "udp");
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->second, c.wire.size());
    // An IPv4-mapped address comes back as plain IPv4.
    if (c.addr.IsDomain() || c.addr.IP().is_v4()) {
      EXPECT_EQ(back->first, c.addr);
    }
  }
  EXPECT_EQ(SocksAddrLen(conn::Addr::Domain("tcp", std::string(256, 'a'), 1)), 0u);
  EXPECT_EQ(SocksAddrLen(conn::Addr()), 0u);
  for (std::vector<uint8_t> bad : {std::vector<uint8_t>{}, std::vector<uint8_t>{1, 1, 2, 3, 4, 0},
                                   std::vector<uint8_t>{3, 5, 'a'}, std::vector<uint8_t>{4, 1},
                                   std::vector<uint8_t>{9, 0, 0, 0}})
    EXPECT_TRUE(Is(ReadSocksAddr(bad, "tcp").error(), kBadSocksAddr));
}

TEST(Method, RefusesMethodsItDoesNotProvideByExactName) {
  for (const char* name :
       {"2022-blake3-aes-128-gcm", "aegis-128l", "aes-128-gcm-siv", "chacha8-ietf-poly1305",
        "xchacha8-ietf-poly1305", "rabbit128-poly1305", "AES-128-GCM", "dummy", ""}) {
    auto m = Method::New(name, "pw");
    ASSERT_FALSE(m.ok()) << name;
    EXPECT_EQ(m.error().text(), std::string("unknown method: ") + name);
  }
  EXPECT_TRUE(Method::New("aes-128-ccm", "pw").ok());
}

TEST(Method, EarlyStreamSendsTheHeaderWithTheFirstWrite) {
  boost::asio::io_context ioc;
  auto m = *Method::New("none", "");
  auto raw = std::make_shared<crypto::MemoryConn>(ioc, std::vector<uint8_t>{});
  auto c = m->DialEarlyConn(raw, conn::Addr::Domain("tcp", "ab", 80));
  EXPECT_TRUE(raw->writes.empty());
  EXPECT_EQ(c->NeedHandshake(), true);
  const std::vector<uint8_t> hi = {'h', 'i'};
  EXPECT_EQ(conn::RunTask(ioc, c->Write(hi)).n, 2u);
  EXPECT_EQ(conn::RunTask(ioc, c->Write(hi)).n, 2u);
  ASSERT_EQ(raw->writes.size(), 2u);
  EXPECT_EQ(raw->writes[0], (std::vector<uint8_t>{3, 2, 'a', 'b', 0, 80, 'h', 'i'}));
  EXPECT_EQ(raw->writes[1], hi);
}

}  // namespace
}  // namespace tarsel::transport::shadowsocks::method
