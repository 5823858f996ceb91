#include "common/sockopt/sockopt.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "common/net/conn/udp_conn.h"

namespace tarsel::common::sockopt {
namespace {
namespace asio = boost::asio;

TEST(Sockopt, ReuseaddrOnUdpSockets) {
  asio::io_context ioc;
  auto udp = std::make_shared<net::conn::UdpConn>(
      asio::ip::udp::socket(ioc, {asio::ip::address_v4::loopback(), 0}));
  EXPECT_FALSE(UDPReuseaddr(*udp));
  asio::socket_base::reuse_address reuse;
  udp->socket().get_option(reuse);
  EXPECT_TRUE(reuse.value());
  EXPECT_FALSE(RawConnMark(udp->socket(), 42));
}

}  // namespace
}  // namespace tarsel::common::sockopt
