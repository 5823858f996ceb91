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

// A layer over a packet connection (a cipher, a tracker) that is not a socket itself.
class Layer final : public net::conn::PacketConn {
 public:
  Layer(asio::io_context& ioc, net::conn::PacketConnPtr inner)
      : ex_(ioc.get_executor()), inner_(std::move(inner)) {}
  net::conn::Executor get_executor() override { return ex_; }
  net::conn::Task<net::conn::ReadFromResult> ReadFrom(std::span<uint8_t>) override {
    co_return net::conn::ReadFromResult{};
  }
  net::conn::Task<net::conn::IoResult> WriteTo(std::span<const uint8_t>,
                                               const net::conn::Addr&) override {
    co_return net::conn::IoResult{};
  }
  Error Close() override { return {}; }
  net::conn::Addr LocalAddr() override { return {}; }
  Error SetReadDeadline(net::conn::Deadline) override { return {}; }
  Error SetWriteDeadline(net::conn::Deadline) override { return {}; }
  net::conn::PacketConn* Upstream() override { return inner_.get(); }

 private:
  net::conn::Executor ex_;
  net::conn::PacketConnPtr inner_;
};

// UDPReuseaddr reaches the UDP socket under any layers; a connection without one is left
// alone; the socket's own failure is reported.
TEST(Sockopt, UDPReuseaddrFindsTheSocketOrLeavesTheConnectionAlone) {
  asio::io_context ioc;
  auto NewUdp = [&] {
    return std::make_shared<net::conn::UdpConn>(
        asio::ip::udp::socket(ioc, {asio::ip::address_v4::loopback(), 0}));
  };
  auto reused = [](net::conn::UdpConn& udp) {
    asio::socket_base::reuse_address reuse;
    udp.socket().get_option(reuse);
    return reuse.value();
  };

  auto plain = NewUdp();
  EXPECT_FALSE(reused(*plain));
  EXPECT_FALSE(UDPReuseaddr(*plain));
  EXPECT_TRUE(reused(*plain));

  auto under = NewUdp();
  Layer layered(ioc, std::make_shared<Layer>(ioc, under));
  EXPECT_FALSE(UDPReuseaddr(layered));
  EXPECT_TRUE(reused(*under));

  Layer no_socket(ioc, nullptr);
  EXPECT_FALSE(UDPReuseaddr(no_socket));

  auto closed = NewUdp();
  closed->socket().close();
  Error err = UDPReuseaddr(*closed);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "bad file descriptor");

  // A mark is accepted and changes nothing.
  auto marked = NewUdp();
  EXPECT_FALSE(RawConnMark(marked->socket(), 0xff));
  EXPECT_FALSE(reused(*marked));
}

}  // namespace
}  // namespace tarsel::common::sockopt
