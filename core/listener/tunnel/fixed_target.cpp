#include "listener/tunnel/fixed_target.h"

#include <atomic>

#include "adapter/inbound/builders.h"
#include "listener/sockets/server_packet.h"
#include "transport/socks5/addr.h"

namespace tarsel::listener::tunnel {

namespace conn = common::net::conn;

namespace {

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
    // The whole datagram is the payload; answers go back as they are.
    const std::span<const uint8_t> payload = data.Bytes();
    auto packet = std::make_shared<sockets::ServerPacket>(server, from, std::move(data), payload,
                                                          server->Conn()->LocalAddr());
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
