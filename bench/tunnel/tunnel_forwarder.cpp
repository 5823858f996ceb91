// Usage: tunnel_forwarder TARGET_PORT
// Listens on a free loopback port (printed on the first line of output) as the engine's
// listeners do, its runtime placing every accepted connection on one of its single-threaded
// connection contexts, and hands every connection to the tunnel in direct mode, bound for
// 127.0.0.1:TARGET_PORT.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>

#include "adapter/inbound/builders.h"
#include "component/listen/listen_config.h"
#include "component/listen/tcp_server.h"
#include "hub/executor/runtime.h"
#include "log/log.h"
#include "tunnel/fakes_for_test.h"
#include "tunnel/tunnel.h"

using namespace tarsel;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tunnel_forwarder TARGET_PORT\n";
    return 2;
  }
  const int target_port = std::atoi(argv[1]);
  log::SetLevel(log::SILENT);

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

  auto server = component::listen::TcpServer::Listen(
      hub::executor::EngineExecutor(), component::listen::NewListenConfig(), "127.0.0.1:0",
      [t, target](common::net::conn::ConnPtr c) {
        auto [accepted, metadata] = adapter::inbound::NewSocket(target, c, constant::TUNNEL);
        t->HandleTCPConn(accepted, metadata);
      });
  if (!server) {
    std::cerr << server.error().text() << "\n";
    return 1;
  }
  std::cout << (*server)->LocalAddr().Port() << std::endl;
  // The engine's threads do the work until the bench ends the process.
  std::promise<void>().get_future().wait();
  return 0;
}
