// Usage: shadowsocks_forwarder SERVER_PORT TARGET_PORT CIPHER PASSWORD [THREADS]
// Listens on a free loopback port (printed on the first line of output) and carries every
// accepted connection through the Shadowsocks outbound adapter (server 127.0.0.1:SERVER_PORT)
// to 127.0.0.1:TARGET_PORT. Connections run on strands of one io_context served by THREADS
// threads (default 4), as in the engine.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "adapter/outbound/shadowsocks.h"
#include "common/net/conn/tcp_conn.h"
#include "common/net/relay.h"
#include "context/cancel/context.h"
#include "log/log.h"

namespace asio = boost::asio;
namespace conn = tarsel::common::net::conn;
using namespace tarsel;

namespace {

conn::Task<void> Forward(std::shared_ptr<adapter::outbound::ShadowSocks> ss, conn::ConnPtr left,
                         uint16_t target) {
  auto metadata = std::make_shared<constant::Metadata>();
  metadata->NetWork = constant::TCP;
  metadata->DstIP = asio::ip::address_v4::loopback();
  metadata->DstPort = target;
  auto right = co_await ss->DialContext(context::Context::Background(), metadata);
  if (!right) {
    std::cerr << "dial: " << right.error().text() << "\n";
    left->Close();
    co_return;
  }
  co_await common::net::Relay(left, *right);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: shadowsocks_forwarder SERVER_PORT TARGET_PORT CIPHER PASSWORD [THREADS]\n";
    return 2;
  }
  const int server_port = std::atoi(argv[1]);
  const auto target_port = static_cast<uint16_t>(std::atoi(argv[2]));
  const int threads = argc > 5 ? std::atoi(argv[5]) : 4;
  log::SetLevel(log::SILENT);

  adapter::outbound::ShadowSocksOption option;
  option.Name = "bench";
  option.Server = "127.0.0.1";
  option.Port = server_port;
  option.Cipher = argv[3];
  option.Password = argv[4];
  auto ss = adapter::outbound::NewShadowSocks(option);
  if (!ss) {
    std::cerr << ss.error().text() << "\n";
    return 1;
  }

  asio::io_context ioc(threads);
  asio::ip::tcp::acceptor acceptor(ioc, {asio::ip::address_v4::loopback(), 0});
  std::cout << acceptor.local_endpoint().port() << std::endl;
  asio::co_spawn(
      ioc,
      [&]() -> conn::Task<void> {
        for (;;) {
          auto strand = asio::make_strand(ioc);
          asio::ip::tcp::socket s = co_await acceptor.async_accept(strand, asio::use_awaitable);
          s.set_option(asio::ip::tcp::no_delay(true));
          conn::ConnPtr left = std::make_shared<conn::TcpConn>(std::move(s));
          asio::co_spawn(strand, Forward(*ss, left, target_port), asio::detached);
        }
      },
      asio::detached);
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i)
    pool.emplace_back([&] { ioc.run(); });
  ioc.run();
  for (auto& t : pool)
    t.join();
  return 0;
}
