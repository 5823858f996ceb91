#include "dns/server.h"

#include <sys/socket.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <mutex>

#include "dns/cache.h"
#include "dns/message/edns.h"
#include "log/log.h"

namespace tarsel::dns {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
// A TCP client that sends nothing for this long is dropped.
constexpr auto kTcpIdleTimeout = std::chrono::seconds(10);

struct Server {
  std::atomic<std::shared_ptr<component::resolver::Service>> service;
  std::mutex mu;
  std::shared_ptr<udp::socket> udpServer;
  std::shared_ptr<tcp::acceptor> tcpServer;
};

std::mutex g_mu;
std::shared_ptr<Server> g_server;
std::string g_address;

// Answers one query; a failure becomes SERVFAIL. UDP answers are cut to what the client
// announced (512 without EDNS0).
awaitable<std::vector<uint8_t>> Answer(std::shared_ptr<Server> server,
                                       std::span<const uint8_t> wire, bool is_udp) {
  auto query = message::Unpack(wire);
  if (!query) co_return std::vector<uint8_t>{};
  auto service = server->service.load();
  Result<Message> answer = Error::New("no service");
  if (service) answer = co_await service->ServeMsg(*query);
  if (!answer) {
    Message fail;
    SetReply(fail, *query);
    fail.header.rcode = message::rcode::kServerFailure;
    answer = std::move(fail);
  } else if (is_udp) {
    size_t size = message::kEdnsDefaultUdpSize;
    if (const auto* opt = message::FindOpt(*query)) size = message::OptUdpSize(*opt);
    size = std::clamp<size_t>(size, 512, 65535);
    if (Error err = message::Truncate(*answer, size)) co_return std::vector<uint8_t>{};
  }
  auto packed = message::Pack(*answer, true);
  if (!packed) co_return std::vector<uint8_t>{};
  co_return std::move(*packed);
}

awaitable<void> ServeUdp(std::shared_ptr<Server> server, std::shared_ptr<udp::socket> socket) {
  for (;;) {
    auto buf = std::make_shared<std::vector<uint8_t>>(65535);
    auto peer = std::make_shared<udp::endpoint>();
    auto [ec, n] = co_await socket->async_receive_from(asio::buffer(*buf), *peer, kUseTuple);
    if (ec == asio::error::operation_aborted || !socket->is_open()) co_return;
    if (ec) continue;
    buf->resize(n);
    asio::co_spawn(
        socket->get_executor(),
        [server, socket, buf, peer]() -> awaitable<void> {
          auto out = co_await Answer(server, *buf, true);
          if (!out.empty()) co_await socket->async_send_to(asio::buffer(out), *peer, kUseTuple);
        },
        asio::detached);
  }
}

awaitable<void> ServeTcpConn(std::shared_ptr<Server> server, tcp::socket socket) {
  auto ex = socket.get_executor();
  for (;;) {
    std::array<uint8_t, 2> len{};
    asio::steady_timer timer(ex, kTcpIdleTimeout);
    auto got = co_await (asio::async_read(socket, asio::buffer(len), kUseTuple) ||
                         timer.async_wait(kUseTuple));
    if (got.index() != 0 || std::get<0>(std::get<0>(got))) co_return;
    std::vector<uint8_t> query((size_t{len[0]} << 8) | len[1]);
    auto [rec, rn] = co_await asio::async_read(socket, asio::buffer(query), kUseTuple);
    if (rec) co_return;
    auto out = co_await Answer(server, query, false);
    if (out.empty()) co_return;
    std::array<uint8_t, 2> prefix{static_cast<uint8_t>(out.size() >> 8),
                                  static_cast<uint8_t>(out.size())};
    std::array<asio::const_buffer, 2> bufs{asio::buffer(prefix), asio::buffer(out)};
    auto [wec, wn] = co_await asio::async_write(socket, bufs, kUseTuple);
    if (wec) co_return;
  }
}

awaitable<void> ServeTcp(std::shared_ptr<Server> server, std::shared_ptr<tcp::acceptor> acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(kUseTuple);
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
    if (ec) continue;
    asio::co_spawn(acceptor->get_executor(), ServeTcpConn(server, std::move(socket)),
                   asio::detached);
  }
}

void SetMark(int fd, int mark) {
#ifdef SO_MARK
  if (mark != 0) setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
#else
  (void)fd;
  (void)mark;
#endif
}

void StartUdp(asio::any_io_executor ex, std::shared_ptr<Server> server, udp::endpoint ep,
              ListenConfig lc) {
  auto socket = std::make_shared<udp::socket>(ex);
  boost::system::error_code ec;
  socket->open(ep.protocol(), ec);
  if (!ec) {
    SetMark(socket->native_handle(), lc.RoutingMark);
    boost::system::error_code reuse;
    socket->set_option(asio::socket_base::reuse_address(true), reuse);
    if (reuse) log::Warnln("Failed to Reuse UDP Address: %s", reuse.message());
    socket->bind(ep, ec);
  }
  if (ec) {
    log::Errorln("Start DNS server(UDP) error: %s", ec.message());
    return;
  }
  auto local = socket->local_endpoint(ec);
  log::Infoln("DNS server(UDP) listening at: %s",
              (local.address().is_v6() ? "[" + local.address().to_string() + "]"
                                       : local.address().to_string()) +
                  ":" + std::to_string(local.port()));
  {
    std::lock_guard lock(server->mu);
    server->udpServer = socket;
  }
  asio::co_spawn(ex, ServeUdp(server, socket), asio::detached);
}

void StartTcp(asio::any_io_executor ex, std::shared_ptr<Server> server, tcp::endpoint ep,
              ListenConfig lc) {
  auto acceptor = std::make_shared<tcp::acceptor>(ex);
  boost::system::error_code ec;
  acceptor->open(ep.protocol(), ec);
  if (!ec) {
    SetMark(acceptor->native_handle(), lc.RoutingMark);
    acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    acceptor->bind(ep, ec);
  }
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    log::Errorln("Start DNS server(TCP) error: %s", ec.message());
    return;
  }
  auto local = acceptor->local_endpoint(ec);
  log::Infoln("DNS server(TCP) listening at: %s",
              (local.address().is_v6() ? "[" + local.address().to_string() + "]"
                                       : local.address().to_string()) +
                  ":" + std::to_string(local.port()));
  {
    std::lock_guard lock(server->mu);
    server->tcpServer = acceptor;
  }
  asio::co_spawn(ex, ServeTcp(server, acceptor), asio::detached);
}

void Shutdown(const std::shared_ptr<Server>& server) {
  std::lock_guard lock(server->mu);
  if (auto tcp = std::move(server->tcpServer)) {
    asio::post(tcp->get_executor(), [tcp] {
      boost::system::error_code ec;
      tcp->close(ec);
    });
  }
  if (auto udp = std::move(server->udpServer)) {
    asio::post(udp->get_executor(), [udp] {
      boost::system::error_code ec;
      udp->close(ec);
    });
  }
  server->service.store(nullptr);
}

}  // namespace

std::string CurrentServerAddress() {
  std::lock_guard lock(g_mu);
  return g_address;
}

void ReCreateServer(asio::any_io_executor executor, const std::string& address,
                    std::optional<ListenConfig> listen,
                    std::shared_ptr<component::resolver::Service> service) {
  std::lock_guard lock(g_mu);
  if (address == g_address && service && g_server) {
    g_server->service.store(std::move(service));
    return;
  }
  if (g_server) Shutdown(g_server);
  g_server.reset();
  g_address.clear();
  if (address.empty() || !listen || !service) return;

  auto colon = address.rfind(':');
  if (colon == std::string::npos) {
    log::Errorln("Start DNS server error: %s", "address " + address + ": missing port in address");
    return;
  }
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (port.empty() || port == "0") return;
  int port_number = 0;
  try {
    port_number = std::stoi(port);
  } catch (...) {
    port_number = -1;
  }
  if (port_number <= 0 || port_number > 65535) {
    log::Errorln("Start DNS server error: %s", "address " + address + ": invalid port");
    return;
  }
  boost::system::error_code ec;
  auto ip = host.empty() ? asio::ip::address(asio::ip::address_v6::any())
                         : asio::ip::make_address(host, ec);
  if (ec) {
    log::Errorln("Start DNS server error: %s", "address " + address + ": " + ec.message());
    return;
  }
  g_address = address;
  g_server = std::make_shared<Server>();
  g_server->service.store(std::move(service));
  auto p = static_cast<uint16_t>(port_number);
  StartUdp(executor, g_server, udp::endpoint(ip, p), *listen);
  StartTcp(executor, g_server, tcp::endpoint(ip, p), *listen);
}

}  // namespace tarsel::dns
