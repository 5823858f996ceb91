#pragma once
// A loopback UDP listener for the tunnel's tests: each datagram goes to the tunnel with one
// fixed destination, replies leave from the listener's own socket (the address the client
// sent to), and the source each reply claims is recorded.
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "adapter/inbound/builders.h"
#include "tunnel/tunnel.h"

namespace tarsel::tunnel::testing {

namespace asio = boost::asio;

class TestUdpListener {
 public:
  TestUdpListener(asio::io_context& ioc, std::shared_ptr<Tunnel> t, asio::ip::udp::endpoint target)
      : state_(std::make_shared<State>(ioc)), tunnel_(std::move(t)) {
    state_->socket.open(asio::ip::udp::v4());
    state_->socket.bind({asio::ip::address_v4::loopback(), 0});
    const auto ip = target.address().to_v4().to_bytes();
    target_ = {1,
               ip[0],
               ip[1],
               ip[2],
               ip[3],
               static_cast<uint8_t>(target.port() >> 8),
               static_cast<uint8_t>(target.port() & 0xff)};
    asio::co_spawn(ioc, Serve(state_, tunnel_, target_), asio::detached);
  }
  ~TestUdpListener() {
    boost::system::error_code ec;
    state_->socket.close(ec);
  }

  uint16_t Port() const { return state_->socket.local_endpoint().port(); }
  std::vector<std::string> ReplySources() const {
    std::lock_guard lock(state_->mu);
    return state_->reply_sources;
  }

 private:
  struct State {
    explicit State(asio::io_context& ioc) : socket(ioc) {}
    asio::ip::udp::socket socket;
    mutable std::mutex mu;
    std::vector<std::string> reply_sources;
  };

  class Packet final : public constant::UDPPacket {
   public:
    Packet(std::shared_ptr<State> s, std::vector<uint8_t> data, asio::ip::udp::endpoint client)
        : state_(std::move(s)), data_(std::move(data)), client_(client) {}
    std::span<const uint8_t> Data() const override { return data_; }
    void Drop() override { data_.clear(); }
    constant::Addr LocalAddr() const override {
      return constant::Addr::Udp(client_.address(), client_.port());
    }
    constant::Task<Result<size_t>> WriteBack(std::span<const uint8_t> data,
                                             constant::Addr from) override {
      {
        std::lock_guard lock(state_->mu);
        state_->reply_sources.push_back(from.String());
      }
      boost::system::error_code ec;
      size_t n =
          co_await state_->socket.async_send_to(asio::buffer(data.data(), data.size()), client_,
                                                asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return Error::New(ec.message());
      co_return n;
    }

   private:
    std::shared_ptr<State> state_;
    std::vector<uint8_t> data_;
    asio::ip::udp::endpoint client_;
  };

  static asio::awaitable<void> Serve(std::shared_ptr<State> s, std::shared_ptr<Tunnel> t,
                                     std::vector<uint8_t> target) {
    std::vector<uint8_t> buf(65536);
    for (;;) {
      asio::ip::udp::endpoint client;
      boost::system::error_code ec;
      size_t n = co_await s->socket.async_receive_from(
          asio::buffer(buf), client, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      auto packet = std::make_shared<Packet>(
          s, std::vector<uint8_t>(buf.begin(), buf.begin() + static_cast<long>(n)), client);
      auto made = adapter::inbound::NewPacket(target, packet, constant::TUNNEL);
      t->HandleUDPPacket(made.first, made.second);
    }
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<Tunnel> tunnel_;
  std::vector<uint8_t> target_;
};

}  // namespace tarsel::tunnel::testing
