#include "support/ports.h"

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <random>
#include <thread>

namespace nerovik::testing {
namespace asio = boost::asio;

// Ports come from below the kernel's ephemeral range (32768 and up): a port handed out there
// can be taken by any outgoing connection of a test running in parallel before the peer binds
// it. A random start keeps parallel test processes apart.
uint16_t FreePort() {
  static std::mt19937 rng(static_cast<uint32_t>(getpid()) * 7919u ^
                          static_cast<uint32_t>(std::random_device{}()));
  asio::io_context ioc;
  for (int attempt = 0; attempt < 200; ++attempt) {
    const uint16_t port = static_cast<uint16_t>(15000 + rng() % 17000);
    boost::system::error_code ec;
    asio::ip::tcp::acceptor a(ioc);
    a.open(asio::ip::tcp::v4(), ec);
    a.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (ec) continue;
    asio::ip::udp::socket u(ioc);
    u.open(asio::ip::udp::v4(), ec);
    u.bind(asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) return port;
  }
  return 0;
}

bool WaitTcpListening(uint16_t port, std::chrono::milliseconds limit) {
  return WaitTcpListening("127.0.0.1", port, limit);
}

bool WaitTcpListening(const std::string& host, uint16_t port, std::chrono::milliseconds limit) {
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(host, ec);
  if (ec) return false;
  asio::io_context ioc;
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    asio::ip::tcp::socket s(ioc);
    s.connect(asio::ip::tcp::endpoint(address, port), ec);
    if (!ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

}  // namespace nerovik::testing
