#include "adapter/outbound/sing_mux.h"

#include <boost/asio/this_coro.hpp>

#include "adapter/outbound/conn.h"
#include "common/net/packet/packet.h"
#include "common/structure/decoder.h"
#include "component/proxydialer/proxydialer.h"
#include "context/cancel/context.h"
#include "transport/mux/client.h"
#include "transport/socks5/addr.h"

namespace tarsel::adapter::outbound {

namespace conn = common::net::conn;
namespace mux = transport::mux;
using common::structure::Field;

namespace {
// The multiplex destination every carrier asks its server for.
constexpr char kCarrierDestination[] = "sp.mux.sing-box.arpa:444";
// How long opening one carrier may take.
constexpr std::chrono::seconds kCarrierTimeout{5};
}  // namespace

const common::structure::FieldTable& BrutalOption::StructureFields() {
  static const common::structure::FieldTable fields = {
      Field("Enabled", &BrutalOption::Enabled, R"(proxy:"enabled,omitempty")"),
      Field("Up", &BrutalOption::Up, R"(proxy:"up,omitempty")"),
      Field("Down", &BrutalOption::Down, R"(proxy:"down,omitempty")")};
  return fields;
}

const common::structure::FieldTable& SingMuxOption::StructureFields() {
  static const common::structure::FieldTable fields = {
      Field("Enabled", &SingMuxOption::Enabled, R"(proxy:"enabled,omitempty")"),
      Field("Protocol", &SingMuxOption::Protocol, R"(proxy:"protocol,omitempty")"),
      Field("MaxConnections", &SingMuxOption::MaxConnections,
            R"(proxy:"max-connections,omitempty")"),
      Field("MinStreams", &SingMuxOption::MinStreams, R"(proxy:"min-streams,omitempty")"),
      Field("MaxStreams", &SingMuxOption::MaxStreams, R"(proxy:"max-streams,omitempty")"),
      Field("Padding", &SingMuxOption::Padding, R"(proxy:"padding,omitempty")"),
      Field("Statistic", &SingMuxOption::Statistic, R"(proxy:"statistic,omitempty")"),
      Field("OnlyTcp", &SingMuxOption::OnlyTcp, R"(proxy:"only-tcp,omitempty")"),
      Field("BrutalOpts", &SingMuxOption::BrutalOpts, R"(proxy:"brutal-opts,omitempty")")};
  return fields;
}

Result<std::shared_ptr<SingMux>> NewSingMux(std::shared_ptr<ProxyAdapter> adapter,
                                            const SingMuxOption& option) {
  auto protocol = mux::ParseProtocol(option.Protocol);
  if (!protocol) return protocol.error();
  if (option.BrutalOpts.Enabled) return Error::New("TCP Brutal is only supported on Linux");
  std::shared_ptr<constant::Dialer> dialer = component::proxydialer::New(adapter, option.Statistic);
  mux::ClientOptions client_options;
  client_options.protocol = *protocol;
  client_options.max_connections = option.MaxConnections;
  client_options.min_streams = option.MinStreams;
  client_options.max_streams = option.MaxStreams;
  client_options.padding = option.Padding;
  client_options.dial = [dialer]() -> Task<Result<conn::ConnPtr>> {
    const conn::Executor ex = co_await boost::asio::this_coro::executor;
    auto deadline = context::Context::WithDeadline(context::Context::Background(), ex,
                                                   conn::Clock::now() + kCarrierTimeout);
    Result<conn::ConnPtr> carrier =
        co_await dialer->DialContext(deadline.first, "tcp", kCarrierDestination);
    deadline.second();
    co_return carrier;
  };
  auto client = mux::Client::New(std::move(client_options));
  if (!client) return client.error();
  return std::make_shared<SingMux>(std::move(adapter), *client, option.OnlyTcp);
}

SingMux::SingMux(std::shared_ptr<ProxyAdapter> adapter, std::shared_ptr<mux::Client> client,
                 bool only_tcp)
    : adapter_(std::move(adapter)), client_(std::move(client)), only_tcp_(only_tcp) {}

SingMux::~SingMux() {
  client_->Reset();
}

Task<Result<constant::ConnPtr>> SingMux::DialContext(context::ContextPtr,
                                                     constant::MetadataPtr metadata) {
  auto self = shared_from_this();
  auto destination = transport::socks5::ParseAddr(metadata->RemoteAddress());
  if (!destination) co_return Errorf("invalid destination: %s", metadata->RemoteAddress());
  auto stream = co_await client_->DialStream(std::move(*destination));
  if (!stream) co_return stream.error();
  co_return NewConn(*stream, *this);
}

Task<Result<constant::PacketConnPtr>> SingMux::ListenPacketContext(context::ContextPtr ctx,
                                                                   constant::MetadataPtr metadata) {
  auto self = shared_from_this();
  if (only_tcp_) {
    auto direct = co_await adapter_->ListenPacketContext(std::move(ctx), std::move(metadata));
    co_return direct;
  }
  if (Error err = co_await adapter_->ResolveUDP(ctx, metadata)) co_return err;
  auto udp = metadata->UDPAddr();
  if (!udp) co_return Error::New("packetConn is nil");
  transport::socks5::Addr destination =
      transport::socks5::AddrFromStdAddrPort(udp->address(), udp->port());
  auto pc = co_await client_->ListenPacket(std::move(destination));
  if (!pc) co_return pc.error();
  if (!*pc) co_return Error::New("packetConn is nil");
  co_return NewPacketConn(common::net::packet::NewThreadSafePacketConn(*pc), *this);
}

constant::ProxyInfo SingMux::ProxyInfo() const {
  constant::ProxyInfo info = adapter_->ProxyInfo();
  info.SMUX = true;
  return info;
}

Error SingMux::Close() {
  client_->Reset();
  return adapter_->Close();
}

size_t SingMux::Carriers() const {
  return client_->Carriers();
}

}  // namespace tarsel::adapter::outbound
