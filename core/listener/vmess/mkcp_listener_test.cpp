// The VMess server's start over mKCP: which security layers it refuses (those that need TCP
// under them), and the UDP sockets it listens on, one per listen address in order, closed with
// the listener.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "component/listen/listen_config.h"
#include "listener/vmess/listener.h"
#include "support/ports.h"
#include "tunnel/tunnel.h"

namespace tarsel::listener::vmess {
namespace {

namespace asio = boost::asio;

VmessServer MkcpServerOn(const std::string& listen) {
  VmessServer config;
  config.Enable = true;
  config.Listen = listen;
  config.Users = {{"dave", "c5f2a8e1-0b3d-4e6f-9a7c-2d1e8b4f6a03", 0}};
  config.MKCPConfig.Enable = true;
  return config;
}

// True when a UDP socket can take 127.0.0.1:`port` now.
bool UdpPortFree(uint16_t port) {
  asio::io_context ioc;
  asio::ip::udp::socket s(ioc);
  boost::system::error_code ec;
  s.open(asio::ip::udp::v4(), ec);
  s.bind({asio::ip::address_v4::loopback(), port}, ec);
  return !ec;
}

TEST(VmessMkcpListener, CamouflageLayersThatNeedTcpAreRefused) {
  struct Case {
    const char* name;
    void (*set)(VmessServer&);
    std::string want;  // empty: starts
  };
  const Case cases[] = {
      {"ShadowTLS",
       [](VmessServer& c) {
         c.ShadowTLS.Enable = true;
         c.ShadowTLS.Version = 3;
         c.ShadowTLS.Users = {{"u", "p"}};
         c.ShadowTLS.Handshake.Dest = "127.0.0.1:443";
       },
       "ShadowTLS only supports TCP transports"},
      {"Restls", [](VmessServer& c) { c.ResTLS.Enable = true; },
       "Restls only supports TCP transports"},
      {"JLS", [](VmessServer& c) { c.JLSConfig.Enable = true; },
       "JLS only supports TCP transports"},
      {"REALITY",
       [](VmessServer& c) {
         c.RealityConfig.Dest = "127.0.0.1:443";
         c.RealityConfig.PrivateKey = "SMvZ5HeE9QUqR6c4G9ZBwxAocUb8kvEm5lS_1hT5ZmQ";
         c.RealityConfig.ShortID = {""};
         c.RealityConfig.ServerNames = {"example.com"};
       },
       ""},
      {"no layer", [](VmessServer&) {}, ""},
  };
  asio::io_context ioc;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t port = nerovik::testing::FreePort();
    VmessServer config = MkcpServerOn("127.0.0.1:" + std::to_string(port));
    c.set(config);
    auto l = NewListener({ioc.get_executor(),
                          component::listen::NewListenConfig(),
                          std::make_shared<tunnel::Tunnel>(),
                          {}},
                         config);
    if (c.want.empty()) {
      ASSERT_TRUE(l) << l.error().text();
      EXPECT_FALSE(UdpPortFree(port)) << "not listening on UDP";
      (*l)->Close();
    } else {
      ASSERT_FALSE(l);
      EXPECT_EQ(l.error().text(), c.want);
      EXPECT_TRUE(UdpPortFree(port)) << "a refused listener holds its port";
    }
  }
}

TEST(VmessMkcpListener, OneUdpSocketPerAddressInOrderClosedTogether) {
  asio::io_context ioc;
  const uint16_t first = nerovik::testing::FreePort();
  uint16_t second = nerovik::testing::FreePort();
  while (second == first)
    second = nerovik::testing::FreePort();
  auto l = NewListener(
      {ioc.get_executor(),
       component::listen::NewListenConfig(),
       std::make_shared<tunnel::Tunnel>(),
       {}},
      MkcpServerOn("127.0.0.1:" + std::to_string(first) + ",127.0.0.1:" + std::to_string(second)));
  ASSERT_TRUE(l) << l.error().text();
  const auto addrs = (*l)->AddrList();
  ASSERT_EQ(addrs.size(), 2u);
  EXPECT_EQ(addrs[0].Port(), first);
  EXPECT_EQ(addrs[1].Port(), second);
  EXPECT_NE((*l)->Config().find(R"("MKCPConfig":{"Enable":true)"), std::string::npos)
      << (*l)->Config();
  EXPECT_FALSE((*l)->Close());
  // The sockets close on their strands.
  ioc.run();
  EXPECT_TRUE(UdpPortFree(first));
  EXPECT_TRUE(UdpPortFree(second));

  // An address that cannot be opened ends the start, and the one opened before is closed.
  const uint16_t taken = nerovik::testing::FreePort();
  asio::ip::udp::socket holder(ioc, {asio::ip::address_v4::loopback(), taken});
  auto refused = NewListener(
      {ioc.get_executor(),
       component::listen::NewListenConfig(),
       std::make_shared<tunnel::Tunnel>(),
       {}},
      MkcpServerOn("127.0.0.1:" + std::to_string(first) + ",127.0.0.1:" + std::to_string(taken)));
  ASSERT_FALSE(refused);
  ioc.restart();
  ioc.run();
  EXPECT_TRUE(UdpPortFree(first)) << "the first socket stays open after the failure";
}

}  // namespace
}  // namespace tarsel::listener::vmess
