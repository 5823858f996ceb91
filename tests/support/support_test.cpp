// The helpers themselves: a peer is started and stopped, an echo answers over TCP and UDP.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fstream>

#include "support/echo_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace nerovik::testing {
namespace {
namespace asio = boost::asio;

TEST(TestSupport, PeerStartsLogsAndStops) {
  TempDir dir;
  PeerProcess p({"sh", "-c", "echo started-$GREETING; exec sleep 30"},
                {.log_file = dir.File("log"), .env = {{"GREETING", "hi"}}});
  ASSERT_TRUE(p.Started());
  EXPECT_TRUE(p.Running());
  for (int i = 0; i < 100 && Shell("cat " + dir.File("log")).empty(); ++i)
    usleep(10000);
  EXPECT_EQ(Shell("cat " + dir.File("log")), "started-hi\n");
  p.Stop();
  EXPECT_FALSE(p.Running());
  EXPECT_FALSE(PeerProcess({"no-such-program-nv"}).Started());
}

// A peer whose port someone else took first: WaitTcpListening is fooled by the other listener,
// WaitListening is not (and returns as soon as the peer exits).
TEST(TestSupport, WaitListeningSeesOnlyThePeersOwnSocket) {
  TempDir dir;
  const std::string listen =
      "import socket, sys, time\n"
      "s = socket.socket(); s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(); time.sleep(30)";
  const uint16_t free_port = FreePort();
  PeerProcess peer({"python3", "-c", listen, std::to_string(free_port)});
  EXPECT_TRUE(peer.WaitListening(free_port));

  asio::io_context ioc;
  asio::ip::tcp::acceptor taken(ioc, {asio::ip::address_v4::loopback(), 0});
  const uint16_t port = taken.local_endpoint().port();
  PeerProcess loser({"python3", "-c", listen, std::to_string(port)},
                    {.log_file = dir.File("loser.log"), .env = {}});
  EXPECT_TRUE(WaitTcpListening(port));
  EXPECT_FALSE(loser.WaitListening(port));
  EXPECT_NE(dir.Read("loser.log").find("Address already in use"), std::string::npos);
}

TEST(TestSupport, TempDirIsRemoved) {
  std::string path;
  {
    TempDir dir;
    path = dir.Path();
    dir.Write("a.conf", "x");
    EXPECT_TRUE(std::filesystem::exists(path + "/a.conf"));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TestSupport, EchoOverTcpAndUdp) {
  EchoServer echo;
  EXPECT_TRUE(WaitTcpListening(echo.Port()));
  asio::io_context ioc;
  asio::ip::tcp::socket s(ioc);
  s.connect({asio::ip::address_v4::loopback(), echo.Port()});
  asio::write(s, asio::buffer(std::string("ping")));
  std::string back(4, '\0');
  asio::read(s, asio::buffer(back));
  EXPECT_EQ(back, "ping");

  asio::ip::udp::socket u(ioc, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
  u.send_to(asio::buffer(std::string("dgram")), {asio::ip::address_v4::loopback(), echo.Port()});
  std::string got(16, '\0');
  got.resize(u.receive(asio::buffer(got)));
  EXPECT_EQ(got, "dgram");
}

}  // namespace
}  // namespace nerovik::testing
