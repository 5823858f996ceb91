#include "adapter/inbound/builders.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "adapter/inbound/policy.h"
#include "common/net/conn/run_for_test.h"

namespace tarsel::adapter::inbound {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;
using Bytes = std::vector<uint8_t>;

std::vector<Prefix> Prefixes(std::initializer_list<const char*> texts) {
  std::vector<Prefix> out;
  for (const char* t : texts)
    out.push_back(*ParsePrefix(t));
  return out;
}

TEST(SocksAddrTest, Targets) {
  struct Case {
    Bytes target;
    std::string host;
    std::string ip;
    uint16_t port;
  };
  const std::vector<Case> cases = {
      {{1, 10, 0, 0, 1, 0x01, 0xbb}, "", "10.0.0.1", 443},
      {{3, 13, 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'c', 'o', 'm', '.', '.', 0, 80},
       "example.com",
       "",
       80},
      {{4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 2, 0, 53}, "", "10.0.0.2", 53},
      {{4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 22}, "", "::1", 22},
      {{3, 20, 'a'}, "", "", 0},  // truncated: nothing read past the end
      {{9, 1, 2}, "", "", 0},
  };
  for (const auto& c : cases) {
    auto m = ParseSocksAddr(c.target);
    EXPECT_EQ(m->Host, c.host);
    EXPECT_EQ(constant::IPText(m->DstIP), c.ip);
    EXPECT_EQ(m->DstPort, c.port);
  }
}

TEST(HTTPAddrTest, RequestHosts) {
  struct Case {
    const char* request_host;
    std::string host;
    std::string ip;
    uint16_t port;
  };
  const std::vector<Case> cases = {
      {"example.com", "example.com", "", 80},
      {"example.com.:8443", "example.com", "", 8443},
      {"[::1]:443", "", "::1", 443},
      {"example.com:99999", "example.com:99999", "", 80},  // not a port: part of the host
  };
  for (const auto& c : cases) {
    auto m = ParseHTTPAddr(c.request_host);
    EXPECT_EQ(m->Host, c.host) << c.request_host;
    EXPECT_EQ(constant::IPText(m->DstIP), c.ip) << c.request_host;
    if (c.ip.size() || c.host.size()) {
      EXPECT_EQ(m->DstPort, c.port) << c.request_host;
    }
  }
}

TEST(BuildersTest, SocketTakesAddressesAndCallerAdditionsWin) {
  asio::io_context ioc;
  auto [client, server] = conn::RunTask(ioc, conn::TcpPair());
  const Bytes target = {1, 1, 2, 3, 4, 0, 80};
  auto [c, m] = NewSocket(target, server, constant::SOCKS5,
                          {WithInName("first"), WithInName("second"), WithSpecialProxy("P")});
  EXPECT_EQ(c, server);
  EXPECT_EQ(m->NetWork, constant::TCP);
  EXPECT_EQ(m->Type, constant::SOCKS5);
  EXPECT_EQ(constant::IPText(m->SrcIP), "127.0.0.1");
  EXPECT_EQ(m->SrcPort, client->LocalAddr().Port());
  EXPECT_EQ(m->InPort, server->LocalAddr().Port());
  EXPECT_EQ(m->InName, "second");
  EXPECT_EQ(m->SpecialProxy, "P");
  EXPECT_EQ(m->RawSrcAddr, nullptr);

  auto [c2, m2] = NewHTTPS("[::1]:443", server, {});
  EXPECT_EQ(m2->Type, constant::HTTPS);
  EXPECT_EQ(constant::IPText(m2->DstIP), "::1");
  EXPECT_NE(m2->RawSrcAddr, nullptr);
}

TEST(PolicyTest, LanAllowAndDeny) {
  struct Case {
    std::vector<Prefix> allowed;
    std::vector<Prefix> refused;
    conn::Addr client;
    bool may_connect;
  };
  const auto v4 = [](const char* ip) { return conn::Addr::Tcp(asio::ip::make_address(ip), 5000); };
  const std::vector<Case> cases = {
      {{}, {}, v4("192.168.1.5"), false},
      {Prefixes({"0.0.0.0/0"}), Prefixes({"192.168.1.5/32"}), v4("192.168.1.5"), false},
      {Prefixes({"0.0.0.0/0"}), Prefixes({"192.168.1.5/32"}), v4("192.168.1.6"), true},
      {Prefixes({"0.0.0.0/0"}), {}, v4("::ffff:10.0.0.1"), true},
      {Prefixes({"0.0.0.0/0"}), {}, v4("fe80::1"), false},
      {Prefixes({"0.0.0.0/0", "::/0"}), {}, v4("fe80::1"), true},
      {Prefixes({"10.0.0.0/8"}), {}, v4("11.0.0.1"), false},
      {Prefixes({"0.0.0.0/0"}), {}, conn::Addr{}, false},
  };
  for (const auto& c : cases) {
    SetAllowedIPs(c.allowed);
    SetDisAllowedIPs(c.refused);
    EXPECT_EQ(IsRemoteAddrDisAllowed(c.client), c.may_connect) << c.client.String();
  }
  SetSkipAuthPrefixes(Prefixes({"127.0.0.0/8"}));
  EXPECT_TRUE(SkipAuthRemoteAddr(v4("127.0.0.1")));
  EXPECT_FALSE(SkipAuthRemoteAddr(v4("10.0.0.1")));
  EXPECT_FALSE(SkipAuthRemoteAddr(conn::Addr{}));
  SetAllowedIPs({});
  SetDisAllowedIPs({});
  SetSkipAuthPrefixes({});
}

}  // namespace
}  // namespace tarsel::adapter::inbound
