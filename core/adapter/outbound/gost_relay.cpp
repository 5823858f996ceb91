/*
 * Builds "gost-relay" entries and sends their streams and datagrams through a relay dialer.
 * NewGostRelay checks the option, and the constructor then wraps the dialer inherited from Base in
 * a RelayDialer. Both dial methods go through that wrapper and tie the resulting connection to
 * this adapter.
 */
#include "adapter/outbound/gost_relay.h"

#include "adapter/outbound/conn.h"
#include "adapter/outbound/option_fields.h"
#include "log/log.h"
#include "transport/gost/relay_dialer.h"

namespace tarsel::adapter::outbound {

namespace nc = common::net::conn;
using common::structure::Field;

const common::structure::FieldTable& GostRelayOption::StructureFields() {
  using O = GostRelayOption;
  static const common::structure::FieldTable t = JoinFields({
      ServerEntryFields<O>(),
      {
          Field("Forward", &O::Forward, R"(proxy:"forward,omitempty")"),
          Field("UDP", &O::UDP, R"(proxy:"udp,omitempty")"),
          Field("TLS", &O::TLS, R"(proxy:"tls,omitempty")"),
          Field("Mux", &O::Mux, R"(proxy:"mux,omitempty")"),
          Field("SNI", &O::SNI, R"(proxy:"sni,omitempty")"),
          Field("Username", &O::Username, R"(proxy:"username,omitempty")"),
          Field("Password", &O::Password, R"(proxy:"password,omitempty")"),
      },
      CertificateFields<O>(),
      {
          Field("ClientFingerprint", &O::ClientFingerprint,
                R"(proxy:"client-fingerprint,omitempty")"),
      },
  });
  return t;
}

Result<std::shared_ptr<GostRelay>> NewGostRelay(const GostRelayOption& option) {
  // The range has to be checked before the cast to uint16_t below, which would turn 70000 into
  // 4464.
  if (option.Server.empty() || option.Port < 1 || option.Port > 65535) {
    return Errorf("gost-relay %s requires a valid server and port", option.Name);
  }
  if (!option.TLS && (!option.Username.empty() || !option.Password.empty())) {
    log::Warnln("[GostRelay] %s sends its user name and password without TLS", option.Name);
  }
  BaseOption base =
      NewBaseOption(option.Name, JoinServerAddr(option.Server, static_cast<uint16_t>(option.Port)),
                    constant::AdapterType::GostRelay, option.UDP, option.Basic);
  return std::make_shared<GostRelay>(std::move(base), option);
}

// Base is initialized before option_, so option.Basic is read before option is moved from. The
// body must use option_ for the same reason.
GostRelay::GostRelay(BaseOption base, GostRelayOption option)
    : Base(std::move(base), option.Basic), option_(std::move(option)) {
  transport::gost::RelayOption relay;
  relay.Server = option_.Server;
  relay.Port = option_.Port;
  relay.Forward = option_.Forward;
  relay.TLS = option_.TLS;
  relay.Mux = option_.Mux;
  relay.SNI = option_.SNI;
  relay.Username = option_.Username;
  relay.Password = option_.Password;
  CopyCertificateKeys(option_, relay);
  relay.ClientFingerprint = option_.ClientFingerprint;
  // The right-hand dialer_ is still the one Base set up. The relay dialer takes it over as its way
  // to reach the server, then replaces it.
  dialer_ = std::make_shared<transport::gost::RelayDialer>(dialer_, std::move(relay));
}

constant::ProxyInfo GostRelay::ProxyInfo() const {
  constant::ProxyInfo info = Base::ProxyInfo();
  info.SMUX = option_.Mux;
  return info;
}

Task<Result<constant::ConnPtr>> GostRelay::DialContext(context::ContextPtr ctx,
                                                       constant::MetadataPtr metadata) {
  // The destination goes to the relay dialer as text, without the resolving step that UDP takes.
  const std::string destination = metadata->RemoteAddress();
  Result<nc::ConnPtr> c = co_await dialer_->DialContext(ctx, "tcp", destination);
  if (!c) co_return Errorf("%s connect error: %w", Addr(), c.error());
  co_return NewConn(*c, *this);
}

Task<Result<constant::PacketConnPtr>> GostRelay::ListenPacketContext(
    context::ContextPtr ctx, constant::MetadataPtr metadata) {
  // Runs before DstIP is read, so that a destination given by name can have an address by then.
  if (Error err = co_await ResolveUDP(ctx, metadata)) co_return err;
  // Stays a default address if the metadata has no IP.
  nc::Addr destination;
  if (metadata->DstIP) {
    auto ip = *metadata->DstIP;
    if (ip.is_v6() && ip.to_v6().is_v4_mapped())
      ip = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
    destination = nc::Addr::Udp(ip, metadata->DstPort);
  }
  Result<nc::PacketConnPtr> pc = co_await dialer_->ListenPacket(ctx, "udp", "", destination);
  if (!pc) co_return Errorf("%s udp connect error: %w", Addr(), pc.error());
  co_return NewPacketConn(*pc, *this);
}

}  // namespace tarsel::adapter::outbound
