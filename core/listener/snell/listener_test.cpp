// A Snell client must send its first request within the handshake time-out: one that sends
// nothing, or only part of it, loses its connection instead of holding a descriptor, with or
// without simple-obfs in front.
#include "listener/snell/listener.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "component/listen/inbound_connections.h"
#include "listener/sockets/fake_tunnel_for_test.h"

namespace tarsel::listener::snell {
namespace {

namespace asio = boost::asio;

TEST(SnellListener, ClosesClientsThatDoNotSendTheirFirstRequestInTime) {
  asio::io_context ioc;
  auto work = asio::make_work_guard(ioc);
  std::thread engine([&] { ioc.run(); });
  auto tunnel = std::make_shared<testing::FakeTunnel>();
  component::listen::SetHandshakeTimeout(std::chrono::milliseconds(300));
  for (const char* obfs : {"", "http", "tls"}) {
    ListenerSettings settings;
    settings.Listen = "127.0.0.1:0";
    settings.Server.psk = "first-request";
    settings.Server.version = 4;
    settings.ObfsMode = obfs;
    auto l = NewListener({ioc.get_executor(), component::listen::NewListenConfig(), tunnel, {}},
                         settings);
    ASSERT_TRUE(l) << l.error().text();
    const auto server = (*l)->AddrList()[0];
    for (size_t sent : {0, 20}) {
      SCOPED_TRACE(std::string(obfs) + ", " + std::to_string(sent) + " bytes sent");
      asio::io_context client;
      asio::ip::tcp::socket s(client);
      s.connect({server.IP(), server.Port()});
      const std::vector<uint8_t> part(sent, 0x16);
      asio::write(s, asio::buffer(part));
      const auto start = std::chrono::steady_clock::now();
      // Waits ten seconds at most: a server that never closes fails the test, not hangs it.
      pollfd wait{.fd = s.native_handle(), .events = POLLIN, .revents = 0};
      ASSERT_EQ(::poll(&wait, 1, 10000), 1) << "still open";
      uint8_t byte = 0;
      const ssize_t got = ::recv(s.native_handle(), &byte, 1, 0);
      EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET));
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    (*l)->Close();
  }
  component::listen::SetHandshakeTimeout(component::listen::kHandshakeTimeout);
  EXPECT_TRUE(tunnel->Tcp().empty());
  work.reset();
  ioc.stop();
  engine.join();
}

}  // namespace
}  // namespace tarsel::listener::snell
