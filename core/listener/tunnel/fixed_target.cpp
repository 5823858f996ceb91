#include "listener/tunnel/fixed_target.h"

#include <atomic>

#include "adapter/inbound/builders.h"
#include "transport/socks5/addr.h"

namespace tarsel::listener::tunnel {

namespace conn = common::net::conn;

namespace {

// One received datagram; answers go back to its sender from the socket it came in on.
class Packet final : public constant::UDPPacketInAddr {
 public:
  Packet(std::weak_ptr<sockets::UdpServer> server, conn::Addr from, common::buf::Buffer data,
         conn::Addr in)
      : server_(std::move(server)), from_(std::move(from)), data_(std::move(data)), in_(in) {}

  std::span<const uint8_t> Data() const override { return data_.Bytes(); }
  void Drop() override { data_.Release(); }
  conn::Addr LocalAddr() const override { return from_; }
  conn::Addr InAddr() const override { return in_; }
  conn::Task<Result<size_t>> WriteBack(std::span<const uint8_t> bytes, conn::Addr) override {
    auto server = server_.lock();
    if (!server) co_return conn::kClosed;
    co_return co_await sockets::SendFrom(server, std::vector<uint8_t>(bytes.begin(), bytes.end()),
                                         from_);
  }

 private:
  std::weak_ptr<sockets::UdpServer> server_;
  conn::Addr from_;
  common::buf::Buffer data_;
  conn::Addr in_;
};

Result<transport::socks5::Addr> CheckTarget(const std::string& target) {
  auto addr = transport::socks5::ParseAddr(target);
  if (!addr) return Errorf("invalid target address %s", target);
  return *addr;
}

Additions WithProxy(const std::string& proxy, Additions additions) {
  if (!proxy.empty())
    additions.insert(additions.begin(), adapter::inbound::WithSpecialProxy(proxy));
  return additions;
}

}  // namespace

Result<std::shared_ptr<Listener>> New(Executor ex, const std::string& address,
                                      const std::string& target, const std::string& proxy,
                                      const component::listen::ListenConfig& lc, TunnelPtr tunnel,
                                      Additions additions) {
  auto socks_target = CheckTarget(target);
  if (!socks_target) return socks_target.error();
  additions = WithProxy(proxy, std::move(additions));
  auto on_accept = [target = *socks_target, tunnel, additions](conn::ConnPtr c) {
    auto [accepted, metadata] =
        adapter::inbound::NewSocket(target.view(), c, constant::TUNNEL, additions);
    tunnel->HandleTCPConn(accepted, metadata);
  };
  auto server = component::listen::TcpServer::Listen(ex, lc, address, std::move(on_accept));
  if (!server) return server.error();
  return std::make_shared<Listener>(address, *server);
}

Result<std::shared_ptr<PacketConn>> NewUDP(Executor ex, const std::string& address,
                                           const std::string& target, const std::string& proxy,
                                           const component::listen::ListenConfig& lc,
                                           TunnelPtr tunnel, Additions additions) {
  auto socks_target = CheckTarget(target);
  if (!socks_target) return socks_target.error();
  additions = WithProxy(proxy, std::move(additions));
  // Atomic: the read task may already run on another thread when the server is stored.
  auto self = std::make_shared<std::atomic<std::weak_ptr<sockets::UdpServer>>>();
  auto on_packet = [self, target = *socks_target, tunnel, additions](common::buf::Buffer data,
                                                                     conn::Addr from) {
    auto server = self->load().lock();
    if (!server) return;
    auto packet =
        std::make_shared<Packet>(server, from, std::move(data), server->Conn()->LocalAddr());
    auto [p, metadata] =
        adapter::inbound::NewPacket(target.view(), packet, constant::TUNNEL, additions);
    tunnel->HandleUDPPacket(p, metadata);
  };
  auto server = sockets::UdpServer::Listen(ex, lc, address, std::move(on_packet));
  if (!server) return server.error();
  self->store(*server);
  return std::make_shared<PacketConn>(address, *server);
}

}  // namespace tarsel::listener::tunnel
