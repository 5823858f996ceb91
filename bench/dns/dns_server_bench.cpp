// Runs the engine's DNS server on 127.0.0.1:<listen port> over one UDP upstream until stdin
// closes. Usage: dns_server_bench <listen port> <upstream host:port> [threads]
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "dns/enhancer.h"
#include "dns/handler.h"
#include "dns/resolver.h"
#include "dns/server.h"

int main(int argc, char** argv) {
  using namespace tarsel::dns;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <listen port> <upstream host:port> [threads]\n", argv[0]);
    return 2;
  }
  int threads = argc > 3 ? std::stoi(argv[3]) : 1;
  Config cfg;
  NameServer ns;
  ns.Addr = argv[2];
  cfg.Main = {ns};
  auto resolver = NewResolver(cfg).Main;
  auto service = std::make_shared<Service>(newHandler(resolver, NewEnhancer({})));
  boost::asio::io_context io(threads);
  auto work = boost::asio::make_work_guard(io);
  ReCreateServer(io.get_executor(), std::string("127.0.0.1:") + argv[1],
                 tarsel::adapter::inbound::NewListenConfig(), service);
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i)
    pool.emplace_back([&io] { io.run(); });
  std::puts("ready");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  ReCreateServer(io.get_executor(), "", std::nullopt, nullptr);
  work.reset();
  io.stop();
  for (auto& t : pool)
    t.join();
  return 0;
}
