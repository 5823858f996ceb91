#pragma once
// The network behind the stand-in Tailscale node: the node's own user-space IP stack joined by
// an in-memory link to a far-side stack, which carries every TCP connection that reaches it on
// to a loopback port. A stream the node dials thus crosses two stacks as IP packets.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <memory>
#include <vector>

#include "adapter/outbound/tunnel_stack.h"
#include "common/net/conn/copy.h"
#include "common/net/conn/tcp_conn.h"
#include "netstack/stack.h"
#include "transport/layer/on_executor.h"

namespace tarsel::adapter::outbound {

class StandInOverlay {
 public:
  StandInOverlay(nc::Executor ex, uint16_t loopback_port)
      : strand_(asio::make_strand(ex)), loopback_port_(loopback_port) {}

  // Made on the first dial, on the strand the stacks run on.
  nc::Task<Result<nc::ConnPtr>> DialTcp(boost::asio::ip::address local,
                                        boost::asio::ip::address remote, uint16_t port) {
    auto dial = DialOnStrand(local, remote, port);
    auto dialed = co_await transport::layer::OnExecutor(strand_, std::move(dial));
    if (!dialed) co_return dialed.error();
    co_return nc::ConnPtr(std::make_shared<tunnel_stack::StrandConn>(*dialed, strand_));
  }

  void Close() {
    asio::post(strand_, [node = node_, far = far_] {
      if (node) node->Close();
      if (far) far->Close();
    });
  }

 private:
  // The far side: each connection is relayed to the loopback port, both ways.
  class FarSide final : public netstack::StackHandler {
   public:
    FarSide(nc::Executor strand, uint16_t port) : strand_(std::move(strand)), port_(port) {}
    void NewConnection(nc::ConnPtr stream, netstack::Endpoint, netstack::Endpoint) override {
      asio::co_spawn(strand_, Relay(stream, strand_, port_), asio::detached);
    }
    void NewPacket(std::vector<uint8_t>, netstack::Endpoint, netstack::Endpoint,
                   std::shared_ptr<netstack::UdpReply>) override {}
    std::shared_ptr<netstack::EchoForwarder> PrepareEcho(const boost::asio::ip::address&,
                                                         const boost::asio::ip::address&) override {
      return nullptr;
    }

   private:
    static nc::Task<void> Relay(nc::ConnPtr stream, nc::Executor strand, uint16_t port) {
      asio::ip::tcp::socket socket(strand);
      const asio::ip::tcp::endpoint to(asio::ip::address_v4::loopback(), port);
      auto [ec] = co_await socket.async_connect(to, asio::as_tuple(asio::use_awaitable));
      if (ec) {
        stream->Close();
        co_return;
      }
      auto loopback = std::make_shared<nc::TcpConn>(std::move(socket));
      auto back = [stream, loopback]() -> nc::Task<void> {
        co_await nc::Copy(*stream, *loopback);
        stream->Close();
      };
      asio::co_spawn(strand, back, asio::detached);
      co_await nc::Copy(*loopback, *stream);
      loopback->Close();
    }

    nc::Executor strand_;
    uint16_t port_;
  };

  nc::Task<Result<nc::ConnPtr>> DialOnStrand(boost::asio::ip::address local,
                                             boost::asio::ip::address remote, uint16_t port) {
    if (!node_) {
      netstack::StackOptions options;
      options.mtu = 1500;
      auto node = netstack::Stack::Create(strand_, options,
                                          std::make_shared<tunnel_stack::TunnelStackHandler>());
      auto far = netstack::Stack::Create(strand_, options,
                                         std::make_shared<FarSide>(strand_, loopback_port_));
      if (!node) co_return node.error();
      if (!far) co_return far.error();
      node_ = *node;
      far_ = *far;
      asio::co_spawn(strand_, Pump(node_, far_), asio::detached);
      asio::co_spawn(strand_, Pump(far_, node_), asio::detached);
    }
    co_return co_await node_->DialTcp({local, 0}, {remote, port});
  }

  // Moves the packets one stack sends into the other until the sender closes.
  static nc::Task<void> Pump(std::shared_ptr<netstack::Stack> from,
                             std::shared_ptr<netstack::Stack> to) {
    constexpr size_t kBatch = 16;
    std::vector<std::vector<uint8_t>> storage(kBatch, std::vector<uint8_t>(2048));
    std::vector<std::span<uint8_t>> buffers(storage.begin(), storage.end());
    std::vector<size_t> sizes(kBatch);
    for (;;) {
      auto got = co_await from->Read(buffers, sizes, 0);
      if (!got) co_return;
      std::vector<std::span<const uint8_t>> packets;
      for (size_t i = 0; i < *got; ++i)
        packets.emplace_back(storage[i].data(), sizes[i]);
      to->Write(packets, 0);
    }
  }

  nc::Executor strand_;
  uint16_t loopback_port_;
  std::shared_ptr<netstack::Stack> node_;
  std::shared_ptr<netstack::Stack> far_;
};

}  // namespace tarsel::adapter::outbound
