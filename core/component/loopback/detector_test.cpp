#include "component/loopback/detector.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/run_for_test.h"
#include "component/dialer/dialer.h"

namespace tarsel::component::loopback {
namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using common::net::conn::RunTask;

constant::Metadata From(const std::string& ip, uint16_t port) {
  constant::Metadata m;
  m.SrcIP = make_address(ip);
  m.SrcPort = port;
  m.DstIP = make_address("192.0.2.1");
  m.DstPort = 443;
  return m;
}

TEST(LoopbackTest, DirectDialRefusesItsOwnEndpointUntilClosed) {
  asio::io_context ioc;
  asio::ip::tcp::acceptor acceptor(ioc, {asio::ip::address_v4::loopback(), 0});
  auto target = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  auto detector = Detector::NewDetector();
  ASSERT_NE(detector, nullptr);

  auto dialed = RunTask(ioc, component::dialer::DialContext("tcp", target));
  ASSERT_TRUE(dialed.ok()) << dialed.error().text();
  auto conn = NewConn(detector, *dialed);
  // The connection comes back in: its source is the outgoing connection's local endpoint.
  auto looped = acceptor.accept();
  auto source = looped.remote_endpoint();
  auto metadata = From(source.address().to_string(), source.port());

  Error refused = CheckConn(detector, metadata);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused.text(), "reject loopback connection to: 192.0.2.1:443");
  EXPECT_TRUE(Is(Wrap(refused, "dial DIRECT"), ErrReject));
  // The same endpoint written as an IPv4-mapped address is the same endpoint.
  EXPECT_TRUE(CheckConn(detector, From("::ffff:127.0.0.1", source.port())));
  EXPECT_FALSE(CheckConn(detector, From("127.0.0.1", source.port() + 1)));

  conn->Close();
  conn->Close();
  EXPECT_FALSE(CheckConn(detector, metadata));
  // An absent detector passes everything.
  EXPECT_FALSE(CheckConn(nullptr, metadata));
}

TEST(LoopbackTest, UdpRefusesOnlyLocalSourcesOfRecordedPorts) {
  asio::io_context ioc;
  auto detector = Detector::NewDetector();
  auto socket = RunTask(ioc, component::dialer::ListenPacket("udp4", "127.0.0.1:0", std::nullopt));
  ASSERT_TRUE(socket.ok()) << socket.error().text();
  auto pc = NewPacketConn(detector, *socket);
  uint16_t port = pc->LocalAddr().Port();
  EXPECT_TRUE(CheckPacketConn(detector, From("127.0.0.1", port)));
  EXPECT_FALSE(CheckPacketConn(detector, From("192.0.2.77", port)));
  EXPECT_FALSE(CheckPacketConn(detector, From("127.0.0.1", port + 1)));
  pc->Close();
  EXPECT_FALSE(CheckPacketConn(detector, From("127.0.0.1", port)));
}

TEST(LoopbackTest, EnvironmentSwitchReadsGoBooleans) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"})
    EXPECT_TRUE(ParseBool(yes));
  for (const char* no : {"0", "f", "false", "yes", "on", "", "tRUE"})
    EXPECT_FALSE(ParseBool(no));
  EXPECT_FALSE(ParseBool(nullptr));
}

}  // namespace
}  // namespace tarsel::component::loopback
