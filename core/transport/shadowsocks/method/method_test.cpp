#include "transport/shadowsocks/method/method.h"

#include <gtest/gtest.h>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/udp_conn.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"

namespace tarsel::transport::shadowsocks::method {
namespace {

namespace ip = boost::asio::ip;

TEST(Method, DatagramsCarryTheirAddressInSocksForm) {
  namespace asio = boost::asio;
  using asio::ip::udp;
  asio::io_context ioc;
  auto m = *Method::New("none", "");
  auto server = std::make_shared<conn::UdpConn>(udp::socket(ioc, {ip::address_v4::loopback(), 0}));
  auto pc = m->DialPacketConn(
      std::make_shared<conn::UdpConn>(udp::socket(ioc, {ip::address_v4::loopback(), 0})),
      server->LocalAddr());
  const std::vector<uint8_t> hi = {'h', 'i'};
  struct Case {
    conn::Addr addr;
    std::vector<uint8_t> wire;  // the address in front of "hi"
  } cases[] = {
      {conn::Addr::Udp(ip::make_address("1.2.3.4"), 53), {1, 1, 2, 3, 4, 0, 53}},
      {conn::Addr::Udp(ip::make_address("2001:db8::1"), 443),
       {4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0xbb}},
      {conn::Addr::Domain("udp", "ab.c", 258), {3, 4, 'a', 'b', '.', 'c', 1, 2}},
  };
  std::vector<uint8_t> buf(2048);
  for (const auto& c : cases) {
    ASSERT_FALSE(conn::RunTask(ioc, pc->WriteTo(hi, c.addr)).err);
    conn::ReadFromResult at_server = conn::RunTask(ioc, server->ReadFrom(buf));
    std::vector<uint8_t> want = c.wire;
    want.insert(want.end(), hi.begin(), hi.end());
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + at_server.n), want);

    // The server's answer names the source the same way.
    ASSERT_FALSE(conn::RunTask(ioc, server->WriteTo(want, at_server.addr)).err);
    conn::ReadFromResult back = conn::RunTask(ioc, pc->ReadFrom(buf));
    ASSERT_FALSE(back.err) << back.err.text();
    EXPECT_EQ(back.addr, c.addr);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + back.n), hi);
  }
  // Datagrams from anyone but the server are dropped.
  auto stranger =
      std::make_shared<conn::UdpConn>(udp::socket(ioc, {ip::address_v4::loopback(), 0}));
  const std::vector<uint8_t> forged = {1, 6, 6, 6, 6, 0, 53, 'x'};
  ASSERT_FALSE(conn::RunTask(ioc, stranger->WriteTo(forged, pc->LocalAddr())).err);
  const std::vector<uint8_t> genuine = {1, 1, 2, 3, 4, 0, 53, 'o', 'k'};
  ASSERT_FALSE(conn::RunTask(ioc, server->WriteTo(genuine, pc->LocalAddr())).err);
  conn::ReadFromResult from_server = conn::RunTask(ioc, pc->ReadFrom(buf));
  ASSERT_FALSE(from_server.err) << from_server.err.text();
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + from_server.n), "ok");

  // A reply without a valid address is refused, not misread.
  const std::vector<uint8_t> bad = {9, 1, 2};
  ASSERT_FALSE(conn::RunTask(ioc, server->WriteTo(bad, pc->LocalAddr())).err);
  EXPECT_TRUE(conn::RunTask(ioc, pc->ReadFrom(buf)).err);
}

TEST(Method, RefusesMethodsItDoesNotProvideByExactName) {
  for (const char* name : {"Deoxys-II-256-128", "aez-384", "rabbit128-poly1305",
                           "2022-blake3-chacha8", "AES-128-GCM", "dummy", ""}) {
    auto m = Method::New(name, "pw");
    ASSERT_FALSE(m.ok()) << name;
    EXPECT_EQ(m.error().text(), std::string("unknown method: ") + name);
  }
  for (const char* name :
       {"aes-128-ccm", "aes-128-gcm-siv", "aes-256-gcm-siv", "aegis-128l", "aegis-256",
        "deoxys-ii-256-128", "ascon128", "ascon128a", "lea-128-gcm", "lea-192-gcm", "lea-256-gcm"})
    EXPECT_TRUE(Method::New(name, "pw").ok()) << name;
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
