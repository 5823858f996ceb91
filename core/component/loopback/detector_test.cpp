/*
 * Runs the detector against real loopback sockets: the dialer opens them, the detector wraps and
 * records them, and hand-built metadata then plays the flow a listener would report. Refusals are
 * checked again after Close, when the record must be gone. The socket tests need
 * DISABLE_LOOPBACK_DETECTOR to be unset or false, because a null detector refuses nothing.
 */
#include "component/loopback/detector.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/run_for_test.h"
#include "component/dialer/dialer.h"
#include "constant/conn_addr.h"

namespace tarsel::component::loopback {
namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using common::net::conn::RunTask;

// The destination is a documentation address that nobody connects to; it only shows up in the
// refusal text. InIP and RawSrcAddr stay unset, so CheckConn judges such a flow by its source
// alone and CheckPacketConn takes it as arrived by UDP.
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
  // Port 0 let the kernel choose a free port, so the real one is read back from the acceptor.
  auto target = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  auto detector = Detector::NewDetector();
  ASSERT_NE(detector, nullptr);

  // The dial can finish before accept is called, because the kernel completes the handshake for a
  // listening socket by itself. That is why one thread is enough here.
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
  // The tunnel sees the error under further wrapping, so the value must still be found there, not
  // just its text.
  EXPECT_TRUE(Is(Wrap(refused, "dial DIRECT"), ErrReject));
  // The same endpoint written as an IPv4-mapped address is the same endpoint.
  EXPECT_TRUE(CheckConn(detector, From("::ffff:127.0.0.1", source.port())));
  EXPECT_FALSE(CheckConn(detector, From("127.0.0.1", source.port() + 1)));

  conn->Close();
  // A second Close must do no harm: the callback was used up by the first, and only the inner
  // connection is closed again.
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
  // The port is recorded but the address belongs to another machine, so this passes on the address
  // test; the next line passes on the port test.
  EXPECT_FALSE(CheckPacketConn(detector, From("192.0.2.77", port)));
  EXPECT_FALSE(CheckPacketConn(detector, From("127.0.0.1", port + 1)));
  pc->Close();
  EXPECT_FALSE(CheckPacketConn(detector, From("127.0.0.1", port)));
}

// A connection is the engine's own coming back only when both its ends and its network are
// those of a socket the adapter opened: a client that happens to have the same source port is
// someone else.
TEST(LoopbackTest, OnlyTheSameConnectionOnTheSameNetworkIsALoop) {
  asio::io_context ioc;
  asio::ip::tcp::acceptor acceptor(ioc, {asio::ip::address_v4::loopback(), 0});
  auto server = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  auto detector = Detector::NewDetector();
  ASSERT_NE(detector, nullptr);
  auto dialed = RunTask(ioc, component::dialer::DialContext("tcp", server));
  ASSERT_TRUE(dialed.ok()) << dialed.error().text();
  auto stream = NewConn(detector, *dialed);
  const uint16_t tcp_port = stream->LocalAddr().Port();
  const uint16_t server_port = acceptor.local_endpoint().port();
  auto udp = RunTask(ioc, component::dialer::ListenPacket("udp4", "127.0.0.1:0", std::nullopt));
  ASSERT_TRUE(udp.ok()) << udp.error().text();
  auto socket = NewPacketConn(detector, *udp);
  const uint16_t udp_port = socket->LocalAddr().Port();

  // Builds a TCP flow from 127.0.0.1. Without `taken_at` InIP stays unset, which stands for an
  // inbound that does not report its own end.
  auto arriving = [](uint16_t source_port, std::optional<uint16_t> taken_at) {
    constant::Metadata m = From("127.0.0.1", source_port);
    m.NetWork = constant::TCP;
    if (taken_at) {
      m.InIP = make_address("127.0.0.1");
      m.InPort = *taken_at;
    }
    return m;
  };
  // A UDP flow whose source the listener saw on the given network, as a listener records it:
  // its own flow address over the carrier's address.
  auto flow = [](uint16_t source_port, bool over_tcp) {
    constant::Metadata m = From("127.0.0.1", source_port);
    m.NetWork = constant::UDP;
    auto ip = make_address("127.0.0.1");
    auto carrier = over_tcp ? common::net::conn::Addr::Tcp(ip, source_port)
                            : common::net::conn::Addr::Udp(ip, source_port);
    // The carrier sits below a protocol address, so ArrivedAsUdp has to step down one level before
    // it can tell "tcp" from "udp".
    m.RawSrcAddr =
        constant::ToNetAddr(common::net::conn::Addr::Custom("Shadowsocks", "f", carrier));
    return m;
  };
  struct Case {
    const char* name;
    // Chooses the check to run: CheckPacketConn when true, CheckConn when false.
    bool udp;
    constant::Metadata metadata;
    bool refused;
  };
  // Must differ from the server's port. If the kernel happened to pick 7890 for the server, the
  // second case would describe a real loop and be refused, so 7891 is used then.
  const uint16_t mixed_port = server_port == 7890 ? 7891 : 7890;
  const Case cases[] = {
      {"the engine's own connection taken at its server's end", false,
       arriving(tcp_port, server_port), true},
      {"a client with the same source port at another listener", false,
       arriving(tcp_port, mixed_port), false},
      {"an inbound that does not say where it took the connection", false,
       arriving(tcp_port, std::nullopt), true},
      {"another source port at the server's end", false,
       arriving(static_cast<uint16_t>(tcp_port + 1), server_port), false},
      {"a UDP flow from the port of the engine's TCP connection", true, flow(tcp_port, false),
       false},
      {"datagrams from the engine's own UDP port", true, flow(udp_port, false), true},
      {"a flow over a TCP stream from a port equal to the UDP port", true, flow(udp_port, true),
       false},
      {"a flow without a raw source from the UDP port", true, From("127.0.0.1", udp_port), true},
  };
  for (const Case& c : cases) {
    Error err = c.udp ? CheckPacketConn(detector, c.metadata) : CheckConn(detector, c.metadata);
    EXPECT_EQ(static_cast<bool>(err), c.refused) << c.name;
    if (err) {
      EXPECT_TRUE(Is(err, ErrReject)) << c.name;
    }
  }

  // Closing removes both records, so the two flows refused in the table above must now pass.
  stream->Close();
  socket->Close();
  EXPECT_FALSE(CheckConn(detector, arriving(tcp_port, server_port)));
  EXPECT_FALSE(CheckPacketConn(detector, flow(udp_port, false)));
}

TEST(LoopbackTest, EnvironmentSwitchReadsGoBooleans) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"})
    EXPECT_TRUE(ParseBool(yes));
  // The comparison is exact: "yes" and "on" are not in the list, and "tRUE" differs from the
  // accepted spellings in case.
  for (const char* no : {"0", "f", "false", "yes", "on", "", "tRUE"})
    EXPECT_FALSE(ParseBool(no));
  // getenv returns null for a variable that is not set, and that must leave detection on.
  EXPECT_FALSE(ParseBool(nullptr));
}

}  // namespace
}  // namespace tarsel::component::loopback
