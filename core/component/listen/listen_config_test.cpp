/*
 * Checks PreResolve's text rewriting on its own, then the full path through Listen and
 * ListenPacket with real sockets. Opening and binding are synchronous, so no io_context is ever
 * run, and the sockets ask for port 0 to avoid clashes with ports in use on the machine.
 */
#include "component/listen/listen_config.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <string>
#include <vector>

namespace tarsel::component::listen {
namespace {

namespace asio = boost::asio;

TEST(ListenConfigTest, PreResolve) {
  struct Case {
    const char* network;
    const char* address;
    const char* want;  // null: fails
  };
  // ":7890" must come back untouched because an empty host means the wildcard address, and the
  // "unix" row shows that a network outside the known set skips the host check that refuses the
  // same text on "tcp".
  const std::vector<Case> cases = {
      {"tcp", "localhost:7890", "127.0.0.1:7890"},
      {"tcp6", "localhost:7890", "[::1]:7890"},
      {"udp", ":7890", ":7890"},
      {"tcp", "example.com:80", nullptr},
      {"unix", "example.com:80", "example.com:80"},
      {"tcp", "[::1]:80", "[::1]:80"},
  };
  for (const auto& c : cases) {
    auto got = PreResolve(c.network, c.address);
    if (c.want == nullptr) {
      ASSERT_FALSE(got) << c.address;
      EXPECT_EQ(got.error().text(), std::string("invalid network address: ") + c.address);
    } else {
      ASSERT_TRUE(got) << c.address;
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(ListenConfigTest, ListensOnLocalhost) {
  asio::io_context ioc;
  auto listener = NewListenConfig().Listen(ioc.get_executor(), "tcp", "localhost:0");
  ASSERT_TRUE(listener);
  EXPECT_EQ((*listener)->LocalAddr().IP().to_string(), "127.0.0.1");
  auto packet = NewListenConfig().ListenPacket(ioc.get_executor(), "udp", "127.0.0.1:0");
  ASSERT_TRUE(packet);
}

TEST(ListenConfigTest, TheIPv4OnlyNetworksBindTheUnspecifiedIPv6AddressAsIPv4) {
  struct Case {
    const char* network;
    const char* want;  // the bound IP
  };
  // All four rows bind the same "[::]:0" text, so only the network name decides the family. The
  // "tcp" and "udp" rows open IPv6 sockets and so need a host with IPv6 enabled.
  const Case cases[] = {{"tcp4", "0.0.0.0"}, {"udp4", "0.0.0.0"}, {"tcp", "::"}, {"udp", "::"}};
  for (const Case& c : cases) {
    asio::io_context ioc;
    const bool stream = c.network[0] == 't';
    std::string bound;
    if (stream) {
      auto listener = NewListenConfig().Listen(ioc.get_executor(), c.network, "[::]:0");
      ASSERT_TRUE(listener) << c.network << ": " << listener.error().text();
      bound = (*listener)->LocalAddr().IP().to_string();
      (*listener)->Close();
    } else {
      auto packet = NewListenConfig().ListenPacket(ioc.get_executor(), c.network, "[::]:0");
      ASSERT_TRUE(packet) << c.network << ": " << packet.error().text();
      bound = (*packet)->LocalAddr().IP().to_string();
      (*packet)->Close();
    }
    EXPECT_EQ(bound, c.want) << c.network;
  }
}

}  // namespace
}  // namespace tarsel::component::listen
