#include "listener/handler/handler.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "adapter/inbound/builders.h"
#include "common/utils/uuid.h"
#include "log/log.h"
#include "transport/mux/server.h"
#include "transport/muxcool/server.h"
#include "transport/uot/conn.h"
#include "transport/vless/packet_addr.h"

namespace tarsel::listener::handler {

namespace asio = boost::asio;
namespace socks5 = transport::socks5;
namespace uot = transport::uot;

namespace {

// One datagram of a packet connection; answers go back through that connection.
class Packet final : public constant::UDPPacketInAddr {
 public:
  Packet(conn::PacketConnPtr pc, conn::Addr flow, common::buf::Buffer data, conn::Addr in)
      : pc_(std::move(pc)), flow_(std::move(flow)), data_(std::move(data)), in_(std::move(in)) {}

  std::span<const uint8_t> Data() const override { return data_.Bytes(); }
  void Drop() override { data_.Release(); }
  conn::Addr LocalAddr() const override { return flow_; }
  conn::Addr InAddr() const override { return in_; }
  conn::Task<Result<size_t>> WriteBack(std::span<const uint8_t> bytes, conn::Addr from) override {
    if (from.IsNull()) co_return Error::New("address is invalid");
    // The connection's operations belong to its executor. Named locals: g++ 12 destroys a
    // capturing lambda temporary twice inside the awaited full-expression.
    auto write = [pc = pc_, data = std::vector<uint8_t>(bytes.begin(), bytes.end()),
                  from]() -> conn::Task<conn::IoResult> {
      co_return co_await pc->WriteTo(data, from);
    };
    auto op = asio::co_spawn(pc_->get_executor(), std::move(write), asio::use_awaitable);
    auto sent = co_await std::move(op);
    if (sent.err) co_return sent.err;
    co_return sent.n;
  }

 private:
  conn::PacketConnPtr pc_;
  conn::Addr flow_;
  common::buf::Buffer data_;
  conn::Addr in_;
};

// A packet connection asked for with the packet-address destination carries each datagram's
// own address in front of its payload.
conn::PacketConnPtr WithPacketAddr(conn::PacketConnPtr pc, bool packet_addr) {
  if (!packet_addr) return pc;
  return std::make_shared<transport::vless::PacketAddrConn>(std::move(pc));
}

bool IsPacketAddr(socks5::AddrView a) {
  constexpr std::string_view host = transport::vless::kPacketAddrHost;
  return a.size() >= 2 + host.size() && a[0] == socks5::kAtypDomainName && a[1] == host.size() &&
         std::string_view(reinterpret_cast<const char*>(a.data()) + 2, host.size()) == host;
}

bool IsPacketAddr(const conn::Addr& a) {
  return a.IsDomain() && a.Host() == transport::vless::kPacketAddrHost;
}

// The handlers of a multiplexed session's inner streams and packet connections (sing-mux or
// Mux.Cool): they come back as connections of this listener with the same additions, so their
// destinations may again be reserved ones.
template <class Handlers>
Handlers InnerHandlers(std::shared_ptr<const ListenerHandler> self, const Additions& extra,
                       const conn::Addr& source) {
  Handlers inner;
  inner.stream = [self, extra](conn::ConnPtr s, socks5::Addr destination) {
    self->HandleSocket(destination.view(), std::move(s), extra);
  };
  inner.packet = [self, extra, source](conn::PacketConnPtr pc, socks5::Addr destination) {
    auto ex = pc->get_executor();
    pc = WithPacketAddr(std::move(pc), IsPacketAddr(destination.view()));
    asio::co_spawn(ex, self->ServePacketConn(std::move(pc), source, extra), asio::detached);
  };
  return inner;
}

conn::Addr AsUdp(const conn::Addr& a) {
  if (!a.IsIP()) return a;
  auto ip = a.IP();
  if (ip.is_v6() && ip.to_v6().is_v4_mapped())
    ip = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
  return conn::Addr::Udp(ip, a.Port());
}

}  // namespace

Error CheckBrutal(bool enabled) {
  if (enabled) return Error::New("TCP Brutal is only supported on Linux");
  return {};
}

bool IsSpecialFqdn(std::string_view host) {
  return host == kMuxDestination || host == kMuxCoolDestination ||
         host == uot::kLegacyMagicAddress || host == uot::kMagicAddress;
}

ListenerHandler::ListenerHandler(std::shared_ptr<constant::Tunnel> tunnel, constant::Type type,
                                 Additions additions, MuxOptions mux)
    : tunnel_(std::move(tunnel)), type_(type), additions_(std::move(additions)), mux_(mux) {}

void ListenerHandler::HandleMuxCool(conn::ConnPtr stream, const Additions& extra) const {
  static const socks5::Addr kMuxCool = *socks5::ParseAddr(std::string(kMuxCoolDestination) + ":0");
  HandleSocket(kMuxCool.view(), std::move(stream), extra);
}

void ListenerHandler::HandleSocket(socks5::AddrView target, conn::ConnPtr stream,
                                   const Additions& extra) const {
  auto [accepted, metadata] = adapter::inbound::NewSocket(target, stream, type_, additions_);
  if (IsSpecialFqdn(metadata->Host)) {
    auto ex = accepted->get_executor();
    asio::co_spawn(ex, ServeSpecial(shared_from_this(), metadata->Host, std::move(accepted), extra),
                   asio::detached);
    return;
  }
  adapter::inbound::ApplyAdditions(*metadata, extra);
  tunnel_->HandleTCPConn(std::move(accepted), std::move(metadata));
}

conn::Task<void> ListenerHandler::ServeSpecial(std::shared_ptr<const ListenerHandler> self,
                                               std::string host, conn::ConnPtr stream,
                                               Additions extra) {
  const conn::Addr source = stream->RemoteAddr();
  if (host == uot::kLegacyMagicAddress) {
    co_await self->ServePacketConn(uot::NewConn(stream), source, std::move(extra));
    co_return;
  }
  if (host == uot::kMagicAddress) {
    // A client that opens the session and stays silent does not hold it forever.
    stream->SetReadDeadline(conn::Clock::now() + kRequestTimeout);
    auto request = co_await uot::ReadRequest(*stream);
    stream->SetReadDeadline(conn::kNoDeadline);
    if (!request) {
      log::Debugln("[%s] read UoT request: %s", self->type_.String(), request.error());
      stream->Close();
      co_return;
    }
    const bool packet_addr = request->is_connect && IsPacketAddr(request->destination);
    co_await self->ServePacketConn(
        WithPacketAddr(std::make_shared<uot::Conn>(stream, *request), packet_addr), source,
        std::move(extra));
    co_return;
  }
  if (host == kMuxDestination) {
    auto inner = InnerHandlers<transport::mux::InnerHandlers>(self, extra, source);
    Error err =
        co_await transport::mux::ServeCarrier(stream, {self->mux_.padding}, std::move(inner));
    if (err) log::Debugln("[%s] multiplexed session: %s", self->type_.String(), err);
    co_return;
  }
  if (host == kMuxCoolDestination) {
    auto inner = InnerHandlers<transport::muxcool::Handlers>(self, extra, source);
    Error err = co_await transport::muxcool::Serve(stream, std::move(inner));
    if (err) log::Debugln("[%s] Mux.Cool session: %s", self->type_.String(), err);
    co_return;
  }
  stream->Close();
}

conn::Task<void> ListenerHandler::ServePacketConn(conn::PacketConnPtr pc, conn::Addr source,
                                                  Additions extra) const {
  auto self = shared_from_this();
  // One flow per packet connection: the key is fresh even for a second connection from the
  // same client address. Beneath it stays the carrier's own address, so that the loopback
  // detector tells a flow carried over a TCP stream from datagrams of a UDP port.
  const conn::Addr flow = conn::Addr::Custom(
      type_.String(), boost::uuids::to_string(common::utils::NewUUIDV4()), source);
  extra.insert(extra.begin(), adapter::inbound::WithSrcAddr(AsUdp(source)));
  Additions additions = additions_;
  additions.insert(additions.end(), extra.begin(), extra.end());
  const conn::Addr in = pc->LocalAddr();
  for (;;) {
    conn::PacketRead read = co_await pc->WaitReadFrom();
    if (read.err) break;
    auto target = socks5::ParseAddrToSocksAddr(read.addr);
    if (!target) continue;  // a destination the engine cannot carry
    auto packet = std::make_shared<Packet>(pc, flow, std::move(read.data), in);
    auto [p, metadata] = adapter::inbound::NewPacket(target->view(), packet, type_, additions);
    self->tunnel_->HandleUDPPacket(p, metadata);
  }
  pc->Close();
}

}  // namespace tarsel::listener::handler
