// Usage: listener_server
// Opens the listener manager's mixed port on a free loopback port (printed on the first line
// of output) in front of the tunnel in direct mode, and serves until killed.
#include <iostream>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "adapter/inbound/policy.h"
#include "adapter/outbound/direct.h"
#include "adapter/proxy.h"
#include "listener/listener.h"
#include "log/log.h"
#include "tunnel/tunnel.h"

namespace asio = boost::asio;
using namespace tarsel;

int main() {
  log::SetLevel(log::SILENT);
  adapter::inbound::SetAllowedIPs({*adapter::inbound::ParsePrefix("127.0.0.0/8")});

  asio::io_context ioc;
  auto work = asio::make_work_guard(ioc);
  auto t = std::make_shared<tunnel::Tunnel>();
  t->UpdateProxies({{"DIRECT", adapter::NewProxy(adapter::outbound::NewDirect())}}, {});
  t->SetMode(tunnel::Direct);
  t->OnRunning();

  int port = 0;
  {
    asio::ip::tcp::acceptor probe(ioc, {asio::ip::address_v4::loopback(), 0});
    port = probe.local_endpoint().port();
  }
  listener::Manager manager(ioc.get_executor());
  manager.ReCreateMixed(port, t);
  if (manager.GetPorts().MixedPort != port) {
    std::cerr << "mixed port did not start\n";
    return 1;
  }
  std::cout << port << std::endl;

  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] { ioc.run(); });
  for (auto& th : threads)
    th.join();
  return 0;
}
