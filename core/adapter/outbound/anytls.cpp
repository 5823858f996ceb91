#include "adapter/outbound/anytls.h"

#include "adapter/outbound/certificate_tls.h"
#include "adapter/outbound/conn.h"
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/security_mode.h"
#include "adapter/outbound/socks_addr.h"
#include "common/net/packet/packet.h"
#include "transport/uot/conn.h"

namespace tarsel::adapter::outbound {

namespace conn = common::net::conn;
namespace uot = transport::uot;
using common::structure::Field;

const common::structure::FieldTable& AnyTLSOption::StructureFields() {
  using O = AnyTLSOption;
  static const common::structure::FieldTable t = JoinFields({
      ServerEntryFields<O>(),
      {
          Field("Password", &O::Password, R"(proxy:"password")"),
          Field("ALPN", &O::ALPN, R"(proxy:"alpn,omitempty")"),
          Field("SNI", &O::SNI, R"(proxy:"sni,omitempty")"),
          Field("ECHOpts", &O::ECHOpts, R"(proxy:"ech-opts,omitempty")"),
          Field("ShadowTLSOpts", &O::ShadowTLSOpts, R"(proxy:"shadow-tls-opts,omitempty")"),
          Field("RestlsOpts", &O::RestlsOpts, R"(proxy:"restls-opts,omitempty")"),
          Field("JLSOpts", &O::JLSOpts, R"(proxy:"jls-opts,omitempty")"),
          Field("ClientFingerprint", &O::ClientFingerprint,
                R"(proxy:"client-fingerprint,omitempty")"),
      },
      CertificateFields<O>(),
      {
          Field("UDP", &O::UDP, R"(proxy:"udp,omitempty")"),
          Field("ClientMetadata", &O::ClientMetadata, R"(proxy:"client-metadata,omitempty")"),
          Field("IdleSessionCheckInterval", &O::IdleSessionCheckInterval,
                R"(proxy:"idle-session-check-interval,omitempty")"),
          Field("IdleSessionTimeout", &O::IdleSessionTimeout,
                R"(proxy:"idle-session-timeout,omitempty")"),
          Field("MinIdleSession", &O::MinIdleSession, R"(proxy:"min-idle-session,omitempty")"),
          Field("DisableReuse", &O::DisableReuse, R"(proxy:"disable-reuse,omitempty")"),
      },
  });
  return t;
}

Result<std::shared_ptr<AnyTLS>> NewAnyTLS(const AnyTLSOption& option) {
  const AnyTLSOption& o = option;
  const std::string addr = JoinServerAddr(o.Server, static_cast<uint16_t>(o.Port));

  // AnyTLS entries have no REALITY keys.
  SecurityOptions keys;
  keys.ech = &o.ECHOpts;
  keys.shadow_tls = &o.ShadowTLSOpts;
  keys.restls = &o.RestlsOpts;
  keys.jls = &o.JLSOpts;
  keys.server_name = o.SNI;
  keys.client_fingerprint = o.ClientFingerprint;
  Result<SecurityMode> security = ParseSecurityMode(keys);
  if (!security) return security.error();
  if (!security->Supported()) {
    return Errorf("anytls %s: %w", addr, SecurityMode::Refusal());
  }

  BaseOption base = NewBaseOption(o.Name, addr, constant::AdapterType::AnyTLS, o.UDP, o.Basic);

  transport::anytls::ClientConfig client;
  client.Password = o.Password;
  client.ClientMetadata = o.ClientMetadata;
  client.IdleSessionCheckInterval = std::chrono::seconds(o.IdleSessionCheckInterval);
  client.IdleSessionTimeout = std::chrono::seconds(o.IdleSessionTimeout);
  client.MinIdleSession = o.MinIdleSession;
  client.DisableReuse = o.DisableReuse;
  client.Server = addr;
  // The server name is "sni", else the server as written (not a bracketed address's host).
  client.TLS = CertificateTLSSettings(o, o.SNI.empty() ? o.Server : o.SNI);
  client.TLS.NextProtos = o.ALPN;
  client.TLS.ClientFingerprint = o.ClientFingerprint;
  client.TLS.ECH = std::move(security->ech);
  client.TLS.ShadowTLS = std::move(security->shadow_tls);
  client.TLS.JLS = std::move(security->jls);
  return std::make_shared<AnyTLS>(std::move(base), o, std::move(client));
}

AnyTLS::AnyTLS(BaseOption base, AnyTLSOption option, transport::anytls::ClientConfig client)
    : Base(std::move(base), option.Basic), option_(std::move(option)) {
  client.Dialer = dialer_;
  client_ = std::make_unique<transport::anytls::Client>(std::move(client));
}

Error AnyTLS::Close() {
  return client_->Close();
}

Task<Result<constant::ConnPtr>> AnyTLS::DialContext(context::ContextPtr ctx,
                                                    constant::MetadataPtr metadata) {
  Result<transport::socks5::Addr> destination = serializesSocksAddr(*metadata);
  if (!destination) co_return destination.error();
  Result<conn::ConnPtr> stream = co_await client_->CreateProxy(ctx, destination->view());
  if (!stream) co_return stream.error();
  co_return NewConn(*stream, *this);
}

Task<Result<constant::PacketConnPtr>> AnyTLS::ListenPacketContext(context::ContextPtr ctx,
                                                                  constant::MetadataPtr metadata) {
  if (Error err = co_await ResolveUDP(ctx, metadata)) co_return err;
  constant::Metadata marker;
  marker.Host = uot::kMagicAddress;
  marker.DstPort = 0;
  Result<transport::socks5::Addr> destination = serializesSocksAddr(marker);
  if (!destination) co_return destination.error();
  Result<conn::ConnPtr> stream = co_await client_->CreateProxy(ctx, destination->view());
  if (!stream) co_return stream.error();
  conn::Addr target;
  if (auto udp = metadata->UDPAddr()) target = conn::Addr::Udp(udp->address(), udp->port());
  conn::PacketConnPtr pc =
      uot::NewLazyConn(*stream, uot::Request{.is_connect = false, .destination = target});
  co_return NewPacketConn(common::net::packet::NewThreadSafePacketConn(std::move(pc)), *this);
}

}  // namespace tarsel::adapter::outbound
