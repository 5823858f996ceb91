#include "listener/socks/udp.h"

#include <atomic>

#include "adapter/inbound/builders.h"
#include "adapter/inbound/policy.h"
#include "listener/sockets/server_packet.h"
#include "listener/socks/associations.h"
#include "transport/socks5/udp_packet.h"

namespace tarsel::listener::socks {

namespace conn = common::net::conn;

namespace {

// One received datagram; the answers are SOCKS5 UDP datagrams naming the replying address.
class Packet final : public sockets::ServerPacket {
 public:
  using ServerPacket::ServerPacket;

  conn::Task<Result<size_t>> WriteBack(std::span<const uint8_t> bytes, conn::Addr from) override {
    auto addr = transport::socks5::ParseAddrToSocksAddr(from);
    if (!addr) co_return Error::New("address is invalid");
    auto datagram = transport::socks5::EncodeUDPPacket(addr->view(), bytes);
    if (!datagram) co_return datagram.error();
    co_return co_await SendToSender(std::move(*datagram));
  }
};

}  // namespace

Result<std::shared_ptr<UDPListener>> NewUDP(Executor ex, const std::string& address,
                                            TunnelPtr tunnel, Additions additions) {
  return NewUDPWithConfig(ex, component::listen::NewListenConfig(), std::move(tunnel),
                          std::move(additions), sockets::DefaultAuthServer(address));
}

Result<std::shared_ptr<UDPListener>> NewUDPWithConfig(Executor ex,
                                                      const component::listen::ListenConfig& lc,
                                                      TunnelPtr tunnel, Additions additions,
                                                      const config::AuthServer& config) {
  const bool default_listener = sockets::UseDefaultAdditions(additions, "DEFAULT-SOCKS");
  auth::AuthStorePtr store = config.AuthStore ? config.AuthStore : auth::DefaultAuthStore();
  const bool check_clients = default_listener || store == auth::DefaultAuthStore();
  // The read task holds the server weakly: it is the listener's, not the task's.
  // Atomic: the read task may already run on another thread when the server is stored.
  auto self = std::make_shared<std::atomic<std::weak_ptr<sockets::UdpServer>>>();
  auto on_packet = [self, tunnel, additions, check_clients](common::buf::Buffer data,
                                                            conn::Addr from) {
    auto decoded = transport::socks5::DecodeUDPPacket(data.Bytes());
    if (decoded.err || !decoded.addr || !from.IsIP()) return;
    if (check_clients && !adapter::inbound::IsRemoteAddrDisAllowed(from)) return;
    if (!HasAssociation(from.IP())) return;
    auto server = self->load().lock();
    if (!server) return;
    const transport::socks5::Addr target(*decoded.addr);
    auto packet = std::make_shared<Packet>(server, from, std::move(data), decoded.payload,
                                           server->Conn()->LocalAddr());
    auto [p, metadata] =
        adapter::inbound::NewPacket(target.view(), packet, constant::SOCKS5, additions);
    tunnel->HandleUDPPacket(p, metadata);
  };
  auto server = sockets::UdpServer::Listen(ex, lc, config.Listen, std::move(on_packet));
  if (!server) return server.error();
  self->store(*server);
  return std::make_shared<UDPListener>(config.Listen, *server);
}

}  // namespace tarsel::listener::socks
