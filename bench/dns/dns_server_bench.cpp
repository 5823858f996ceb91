// Runs the engine's DNS server on 127.0.0.1:<listen port> over one upstream until stdin closes.
// Usage: dns_server_bench <listen port> <upstream> [threads]
// The upstream is "host:port" (plain UDP), "tls://host:port" or an "https://" URL. For the
// encrypted ones, NV_BENCH_CA names a PEM file of a CA to trust and NV_BENCH_NAME the name the
// server's certificate is checked against.
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "component/ca/cert_pool.h"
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
  const std::string upstream = argv[2];
  ns.Addr = upstream;
  if (upstream.starts_with("tls://")) {
    ns.Net = "tls";
    ns.Addr = upstream.substr(6);
  } else if (upstream.starts_with("https://")) {
    ns.Net = "https";
  }
  if (const char* ca = std::getenv("NV_BENCH_CA")) {
    std::ifstream file(ca);
    std::stringstream pem;
    pem << file.rdbuf();
    if (auto err = tarsel::component::ca::AddCertificate(pem.str())) {
      std::fprintf(stderr, "%s\n", err.text().c_str());
      return 2;
    }
  }
  if (const char* name = std::getenv("NV_BENCH_NAME")) ns.Params["name-cert-verify"] = name;
  cfg.Main = {ns};
  auto resolver = NewResolver(cfg).Main;
  auto service = std::make_shared<Service>(newHandler(resolver, NewEnhancer({})));
  boost::asio::io_context io(threads);
  auto work = boost::asio::make_work_guard(io);
  ReCreateServer(io.get_executor(), std::string("127.0.0.1:") + argv[1],
                 tarsel::component::listen::NewListenConfig(), service);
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
