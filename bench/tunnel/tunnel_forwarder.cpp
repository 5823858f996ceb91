// Usage: tunnel_forwarder TARGET_PORT
// Listens on a free loopback port (printed on the first line of output) and hands every
// accepted connection to the tunnel in direct mode, bound for 127.0.0.1:TARGET_PORT.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "adapter/inbound/builders.h"
#include "common/net/conn/listener.h"
#include "log/log.h"
#include "tunnel/fakes_for_test.h"
#include "tunnel/tunnel.h"

namespace asio = boost::asio;
namespace conn = tarsel::common::net::conn;
using namespace tarsel;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tunnel_forwarder TARGET_PORT\n";
    return 2;
  }
  const int target_port = std::atoi(argv[1]);
  log::SetLevel(log::SILENT);

  asio::io_context ioc(1);
  conn::TcpListener listener(asio::ip::tcp::acceptor(ioc, {asio::ip::address_v4::loopback(), 0}));
  const std::vector<uint8_t> target = {1,
                                       127,
                                       0,
                                       0,
                                       1,
                                       static_cast<uint8_t>(target_port >> 8),
                                       static_cast<uint8_t>(target_port & 0xff)};

  auto t = std::make_shared<tunnel::Tunnel>();
  // The test DIRECT proxy: dials the destination over TCP, nothing more.
  t->UpdateProxies({{"DIRECT", tunnel::testing::NewDirect()}}, {});
  t->SetMode(tunnel::Direct);
  t->OnRunning();

  std::cout << listener.LocalAddr().Port() << std::endl;
  asio::co_spawn(
      ioc,
      [&]() -> conn::Task<void> {
        for (;;) {
          auto c = co_await listener.Accept();
          if (!c) co_return;
          auto [accepted, metadata] = adapter::inbound::NewSocket(target, *c, constant::TUNNEL);
          t->HandleTCPConn(accepted, metadata);
        }
      },
      asio::detached);
  ioc.run();
  return 0;
}
