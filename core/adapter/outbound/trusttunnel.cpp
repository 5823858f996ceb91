/*
 * Turns a "trusttunnel" entry into an adapter that sends its connections and UDP flows through one
 * client pool. NewTrustTunnel translates the entry into client options, builds the adapter, and
 * then opens the pool with the adapter's own dialer. DialContext and ListenPacketContext each ask
 * that pool for a stream or packet flow and wrap it for the caller. The constructor alone leaves
 * the pool unset, so an adapter is ready for use once NewTrustTunnel has returned it.
 */
#include "adapter/outbound/trusttunnel.h"

#include "adapter/outbound/certificate_tls.h"
#include "adapter/outbound/conn.h"
#include "common/net/packet/packet.h"

namespace tarsel::adapter::outbound {

namespace conn = common::net::conn;
namespace tt = transport::trusttunnel;
using common::structure::Field;

const common::structure::FieldTable& TrustTunnelOption::StructureFields() {
  using O = TrustTunnelOption;
  static const common::structure::FieldTable t = JoinFields({
      ServerEntryFields<O>(),
      {
          Field("UserName", &O::UserName, R"(proxy:"username,omitempty")"),
          Field("Password", &O::Password, R"(proxy:"password,omitempty")"),
          Field("ALPN", &O::ALPN, R"(proxy:"alpn,omitempty")"),
          Field("SNI", &O::SNI, R"(proxy:"sni,omitempty")"),
          Field("ECHOpts", &O::ECHOpts, R"(proxy:"ech-opts,omitempty")"),
      },
      CertificateFields<O>(),
      {
          Field("ClientFingerprint", &O::ClientFingerprint,
                R"(proxy:"client-fingerprint,omitempty")"),
          Field("UDP", &O::UDP, R"(proxy:"udp,omitempty")"),
          Field("HealthCheck", &O::HealthCheck, R"(proxy:"health-check,omitempty")"),
          Field("Quic", &O::Quic, R"(proxy:"quic,omitempty")"),
          Field("CongestionController", &O::CongestionController,
                R"(proxy:"congestion-controller,omitempty")"),
          Field("CWND", &O::CWND, R"(proxy:"cwnd,omitempty")"),
          Field("BBRProfile", &O::BBRProfile, R"(proxy:"bbr-profile,omitempty")"),
          Field("MaxConnections", &O::MaxConnections, R"(proxy:"max-connections,omitempty")"),
          Field("MinStreams", &O::MinStreams, R"(proxy:"min-streams,omitempty")"),
          Field("MaxStreams", &O::MaxStreams, R"(proxy:"max-streams,omitempty")"),
      },
  });
  return t;
}

Result<std::shared_ptr<TrustTunnel>> NewTrustTunnel(const TrustTunnelOption& option) {
  const TrustTunnelOption& o = option;
  const std::string addr = JoinServerAddr(o.Server, static_cast<uint16_t>(o.Port));
  // Parsed first, so a bad ECH setting fails before an adapter or a pool exists.
  Result<component::ech::ConfigPtr> ech = o.ECHOpts.Parse();
  if (!ech) return ech.error();

  tt::ClientOptions client;
  client.Server = addr;
  client.Username = o.UserName;
  client.Password = o.Password;
  // The server name is "sni", else the server as written.
  client.TLSConfig = CertificateTLSSettings(o, o.SNI.empty() ? o.Server : o.SNI);
  // An absent "alpn" is passed on as absent; no default list is chosen here, unlike in the Trojan
  // adapter.
  client.TLSConfig.NextProtos = o.ALPN;
  client.TLSConfig.ClientFingerprint = o.ClientFingerprint;
  client.TLSConfig.ECH = *ech;
  client.QUIC = o.Quic;
  client.QUICCongestionControl = o.CongestionController;
  client.QUICCwnd = o.CWND;
  client.QUICBBRProfile = o.BBRProfile;
  client.HealthCheck = o.HealthCheck;
  client.MaxConnections = o.MaxConnections;
  client.MinStreams = o.MinStreams;
  client.MaxStreams = o.MaxStreams;

  BaseOption base = NewBaseOption(o.Name, addr, constant::AdapterType::TrustTunnel, o.UDP, o.Basic);
  // Two steps are needed because the pool wants the dialer and dial options that belong to the
  // adapter's base. `o` is copied in, as it refers to the caller's option.
  auto adapter = std::make_shared<TrustTunnel>(std::move(base), o);
  client.Dialer = adapter->dialer_;
  client.DialOptions = adapter->DialOptions();
  auto pool = tt::PoolClient::New(std::move(client));
  // Returning here drops the last reference to the half-built adapter, so a caller does not
  // receive one without a pool.
  if (!pool) return pool.error();
  adapter->client_ = std::move(*pool);
  return adapter;
}

TrustTunnel::TrustTunnel(BaseOption base, TrustTunnelOption option)
    : Base(std::move(base), option.Basic), option_(std::move(option)) {}

// Relies on client_ being set, as the two dialling methods do; NewTrustTunnel guarantees it before
// handing the adapter out.
Error TrustTunnel::Close() {
  return client_->Close();
}

Task<Result<constant::ConnPtr>> TrustTunnel::DialContext(context::ContextPtr ctx,
                                                         constant::MetadataPtr metadata) {
  // The destination goes to the pool as an address taken from the metadata, and the stream that
  // comes back is ready to wrap, with no header written here.
  Result<conn::ConnPtr> stream = co_await client_->Dial(ctx, metadata->RemoteAddress());
  if (!stream) co_return stream.error();
  co_return NewConn(*stream, *this);
}

Task<Result<constant::PacketConnPtr>> TrustTunnel::ListenPacketContext(
    context::ContextPtr ctx, constant::MetadataPtr metadata) {
  if (Error err = co_await ResolveUDP(ctx, metadata)) co_return err;
  // No destination is passed, because the flow is not bound to a single peer. ResolveUDP has
  // already run on the metadata, so a failure there opens no flow.
  Result<conn::PacketConnPtr> flow = co_await client_->ListenPacket(ctx);
  if (!flow) co_return flow.error();
  co_return NewPacketConn(common::net::packet::NewThreadSafePacketConn(*std::move(flow)), *this);
}

}  // namespace tarsel::adapter::outbound
