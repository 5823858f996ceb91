#include "listener/inner/inner.h"

#include <atomic>

#include <boost/asio/this_coro.hpp>

#include "common/net/deadline/pipe.h"
#include "listener/inner/packet_conn.h"
#include "transport/socks5/addr.h"

namespace tarsel::listener::inner {

namespace {

std::atomic<std::shared_ptr<constant::Tunnel>> g_tunnel;
std::atomic<uint64_t> g_packet_conns{0};

const Error kUninitialized = Error::New("tunnel uninitialized");

}  // namespace

void New(std::shared_ptr<constant::Tunnel> tunnel) {
  g_tunnel.store(std::move(tunnel));
}

std::shared_ptr<constant::Tunnel> GetTunnel() {
  return g_tunnel.load();
}

conn::Task<Result<conn::ConnPtr>> HandleTcp(std::shared_ptr<constant::Tunnel> tunnel,
                                            std::string address, std::string proxy) {
  if (!tunnel) co_return kUninitialized;
  auto ex = co_await boost::asio::this_coro::executor;
  auto [mine, theirs] = common::net::deadline::Pipe(ex);
  auto m = std::make_shared<constant::Metadata>();
  m->Type = constant::INNER;
  m->NetWork = constant::TCP;
  m->DNSMode = constant::DNSNormal;
  m->Process = "tarsel";
  if (!proxy.empty()) m->SpecialProxy = proxy;
  if (Error err = m->SetRemoteAddress(address)) co_return err;
  tunnel->HandleTCPConn(theirs, m);
  co_return mine;
}

conn::Task<Result<std::pair<conn::PacketConnPtr, conn::Addr>>> HandleUdp(
    std::shared_ptr<constant::Tunnel> tunnel, std::string network, std::string address,
    std::string proxy) {
  if (!tunnel) co_return kUninitialized;
  if (network != "udp" && network != "udp4" && network != "udp6") {
    co_return Errorf("unsupported network %s", network);
  }
  if (!transport::socks5::ParseAddr(address))
    co_return Errorf("invalid target address %s", address);
  auto ex = co_await boost::asio::this_coro::executor;
  const uint64_t number = ++g_packet_conns;
  auto pc = std::make_shared<innerUDPPacketConn>(ex, std::move(tunnel), network, std::move(proxy),
                                                 number);
  co_return std::make_pair(conn::PacketConnPtr(pc), conn::Addr::Custom(network, address));
}

}  // namespace tarsel::listener::inner
