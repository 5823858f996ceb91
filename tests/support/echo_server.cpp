#include "support/echo_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <thread>
#include <vector>

namespace nerovik::testing {
namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

namespace {
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> EchoStream(tcp::socket s) {
  std::vector<uint8_t> buf(64 * 1024);
  for (;;) {
    // g++ 12 miscompiles structured bindings of co_await results: unpack by hand.
    auto got = co_await s.async_read_some(asio::buffer(buf), kTuple);
    const size_t n = std::get<1>(got);
    if (n > 0) {
      auto sent = co_await asio::async_write(s, asio::buffer(buf.data(), n), kTuple);
      if (std::get<0>(sent)) co_return;
    }
    if (std::get<0>(got)) co_return;
  }
}

asio::awaitable<void> AcceptLoop(tcp::acceptor& acceptor) {
  for (;;) {
    auto accepted = co_await acceptor.async_accept(kTuple);
    if (std::get<0>(accepted)) co_return;
    asio::co_spawn(acceptor.get_executor(), EchoStream(std::move(std::get<1>(accepted))),
                   asio::detached);
  }
}

asio::awaitable<void> EchoDatagrams(udp::socket& socket) {
  std::vector<uint8_t> buf(65536);
  udp::endpoint from;
  for (;;) {
    auto got = co_await socket.async_receive_from(asio::buffer(buf), from, kTuple);
    if (std::get<0>(got) == asio::error::operation_aborted) co_return;
    if (std::get<0>(got)) continue;
    co_await socket.async_send_to(asio::buffer(buf.data(), std::get<1>(got)), from, kTuple);
  }
}
}  // namespace

struct EchoServer::State {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  udp::socket datagrams{ioc};
  std::thread thread;
};

EchoServer::EchoServer() : state_(std::make_unique<State>()) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    boost::system::error_code ec;
    state_->acceptor =
        tcp::acceptor(state_->ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const uint16_t port = state_->acceptor.local_endpoint().port();
    state_->datagrams = udp::socket(state_->ioc);
    state_->datagrams.open(udp::v4(), ec);
    state_->datagrams.bind(udp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) break;
  }
  asio::co_spawn(state_->ioc, AcceptLoop(state_->acceptor), asio::detached);
  asio::co_spawn(state_->ioc, EchoDatagrams(state_->datagrams), asio::detached);
  state_->thread = std::thread([s = state_.get()] { s->ioc.run(); });
}

EchoServer::~EchoServer() {
  state_->ioc.stop();
  state_->thread.join();
}

uint16_t EchoServer::Port() const {
  return state_->acceptor.local_endpoint().port();
}

}  // namespace nerovik::testing
