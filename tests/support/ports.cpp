#include "support/ports.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <thread>

namespace nerovik::testing {
namespace asio = boost::asio;

uint16_t FreePort() {
  asio::io_context ioc;
  for (int attempt = 0; attempt < 50; ++attempt) {
    asio::ip::tcp::acceptor a(ioc, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const uint16_t port = a.local_endpoint().port();
    asio::ip::udp::socket u(ioc);
    boost::system::error_code ec;
    u.open(asio::ip::udp::v4(), ec);
    u.bind(asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) return port;
  }
  return 0;
}

bool WaitTcpListening(uint16_t port, std::chrono::milliseconds limit) {
  asio::io_context ioc;
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    asio::ip::tcp::socket s(ioc);
    boost::system::error_code ec;
    s.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

}  // namespace nerovik::testing
