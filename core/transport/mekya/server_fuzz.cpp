// Feeds arbitrary requests to the mekya request handler: the input holds up to four requests
// separated by "\n--\n", each an "X-Session-ID" line and the body. Bodies reach the mKCP
// listener as datagrams; responses end after the shortest wait.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/net/conn/errors.h"
#include "component/http2/exchange_for_test.h"
#include "transport/mekya/server.h"

namespace conn = tarsel::common::net::conn;
namespace http2 = tarsel::component::http2;
namespace mekya = tarsel::transport::mekya;

namespace {

struct FuzzExchange {
  http2::ServerRequest request;
  http2::DiscardingWriter writer;
};

// The requests run at once, as on several connections; the last to end closes the listener.
conn::Task<void> Serve(http2::Handler handler, FuzzExchange& e, std::shared_ptr<int> left,
                       std::shared_ptr<mekya::Listener> l, boost::asio::io_context& ioc) {
  co_await handler(e.request, e.writer);
  if (--*left > 0) co_return;
  l->Close();
  ioc.stop();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boost::asio::io_context ioc;
  mekya::Config cfg;
  cfg.PacketWritingBuffer = 4;
  cfg.MaxSimultaneousWriteConnection = 1;
  mekya::ServerLimits limits;
  limits.max_body = 4096;
  limits.max_sessions = 2;
  auto l = mekya::Listener::Listen(ioc.get_executor(), cfg, limits);
  if (!l) __builtin_trap();

  std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::unique_ptr<FuzzExchange>> exchanges;
  while (!input.empty() && exchanges.size() < 4) {
    size_t sep = input.find("\n--\n");
    std::string text = input.substr(0, sep);
    input = sep == std::string::npos ? std::string() : input.substr(sep + 4);
    auto e = std::make_unique<FuzzExchange>();
    const size_t nl = text.find('\n');
    e->request.method = "POST";
    e->request.path = "/";
    e->request.fields.emplace_back("X-Session-ID", text.substr(0, nl));
    e->request.remote = conn::Addr::Tcp(boost::asio::ip::address_v4::loopback(), 40000);
    e->request.body = std::make_shared<http2::StringBody>(
        nl == std::string::npos ? std::string() : text.substr(nl + 1));
    exchanges.push_back(std::move(e));
  }
  if (exchanges.empty()) return 0;
  auto left = std::make_shared<int>(static_cast<int>(exchanges.size()));
  const http2::Handler handler = (*l)->Handler();
  for (auto& e : exchanges)
    boost::asio::co_spawn(ioc, Serve(handler, *e, left, *l, ioc), boost::asio::detached);
  ioc.run();
  return 0;
}
