#include "adapter/outbound/hysteria2.h"

#include <openssl/rand.h>

#include "adapter/outbound/certificate_tls.h"
#include "adapter/outbound/conn.h"
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/quic_entry_tls.h"
#include "adapter/outbound/resolve.h"
#include "common/net/packet/packet.h"
#include "common/utils/bandwidth.h"
#include "common/utils/ranges.h"
#include "component/ca/tls_config.h"
#include "component/ech/config.h"
#include "log/log.h"
#include "transport/hysteria2/realm/caller.h"
#include "transport/hysteria2/realm/rendezvous_socket.h"
#include "transport/quic/dial_quic.h"

namespace tarsel::adapter::outbound {

namespace conn = common::net::conn;
namespace hy2 = transport::hysteria2;
namespace hy2realm = transport::hysteria2::realm;
using common::structure::Field;

namespace {

// The adapter's dialer with each packet connection it opens passed through `wrap`, so every
// attempt of a QUIC dial runs over the obfuscation.
class WrappingPacketDialer final : public constant::Dialer {
 public:
  WrappingPacketDialer(std::shared_ptr<constant::Dialer> inner, hy2::PacketWrap wrap)
      : inner_(std::move(inner)), wrap_(std::move(wrap)) {}

  Task<Result<conn::ConnPtr>> DialContext(context::ContextPtr ctx, std::string network,
                                          std::string address) override {
    return inner_->DialContext(std::move(ctx), std::move(network), std::move(address));
  }
  Task<Result<conn::PacketConnPtr>> ListenPacket(context::ContextPtr ctx, std::string network,
                                                 std::string address, conn::Addr remote) override {
    auto pc = co_await inner_->ListenPacket(std::move(ctx), std::move(network), std::move(address),
                                            std::move(remote));
    if (!pc) co_return pc.error();
    co_return wrap_(std::move(*pc));
  }

 private:
  std::shared_ptr<constant::Dialer> inner_;
  hy2::PacketWrap wrap_;
};

}  // namespace

const common::structure::FieldTable& Hysteria2RealmOption::StructureFields() {
  using R = Hysteria2RealmOption;
  static const common::structure::FieldTable t = JoinFields({
      {
          Field("Enable", &R::Enable, R"(proxy:"enable,omitempty")"),
          Field("ServerURL", &R::ServerURL, R"(proxy:"server-url,omitempty")"),
          Field("Token", &R::Token, R"(proxy:"token,omitempty")"),
          Field("RealmID", &R::RealmID, R"(proxy:"realm-id,omitempty")"),
          Field("StunServers", &R::StunServers, R"(proxy:"stun-servers,omitempty")"),
          Field("SNI", &R::SNI, R"(proxy:"sni,omitempty")"),
      },
      CertificateFields<R>(),
      {
          Field("ALPN", &R::ALPN, R"(proxy:"alpn,omitempty")"),
      },
  });
  return t;
}

const common::structure::FieldTable& Hysteria2Option::StructureFields() {
  using O = Hysteria2Option;
  static const common::structure::FieldTable t = JoinFields({
      ServerEntryFields<O>("port,omitempty"),
      {
          Field("Ports", &O::Ports, R"(proxy:"ports,omitempty")"),
          Field("HopInterval", &O::HopInterval, R"(proxy:"hop-interval,omitempty")"),
          Field("Up", &O::Up, R"(proxy:"up,omitempty")"),
          Field("Down", &O::Down, R"(proxy:"down,omitempty")"),
          Field("Password", &O::Password, R"(proxy:"password,omitempty")"),
          Field("Obfs", &O::Obfs, R"(proxy:"obfs,omitempty")"),
          Field("ObfsPassword", &O::ObfsPassword, R"(proxy:"obfs-password,omitempty")"),
          Field("ObfsMinPacketSize", &O::ObfsMinPacketSize,
                R"(proxy:"obfs-min-packet-size,omitempty")"),
          Field("ObfsMaxPacketSize", &O::ObfsMaxPacketSize,
                R"(proxy:"obfs-max-packet-size,omitempty")"),
          Field("SNI", &O::SNI, R"(proxy:"sni,omitempty")"),
          Field("ECHOpts", &O::ECHOpts, R"(proxy:"ech-opts,omitempty")"),
      },
      CertificateFields<O>(),
      {
          Field("ALPN", &O::ALPN, R"(proxy:"alpn,omitempty")"),
          Field("CWND", &O::CWND, R"(proxy:"cwnd,omitempty")"),
          Field("BBRProfile", &O::BBRProfile, R"(proxy:"bbr-profile,omitempty")"),
          Field("UdpMTU", &O::UdpMTU, R"(proxy:"udp-mtu,omitempty")"),
          Field("HandshakeTimeout", &O::HandshakeTimeout, R"(proxy:"handshake-timeout,omitempty")"),
          Field("RealmOpts", &O::RealmOpts, R"(proxy:"realm-opts,omitempty")"),
          Field("InitialStreamReceiveWindow", &O::InitialStreamReceiveWindow,
                R"(proxy:"initial-stream-receive-window,omitempty")"),
          Field("MaxStreamReceiveWindow", &O::MaxStreamReceiveWindow,
                R"(proxy:"max-stream-receive-window,omitempty")"),
          Field("InitialConnectionReceiveWindow", &O::InitialConnectionReceiveWindow,
                R"(proxy:"initial-connection-receive-window,omitempty")"),
          Field("MaxConnectionReceiveWindow", &O::MaxConnectionReceiveWindow,
                R"(proxy:"max-connection-receive-window,omitempty")"),
      },
  });
  return t;
}

Result<Hysteria2Hopping> ParseHysteria2Hopping(const std::string& ports,
                                               const std::string& interval) {
  Hysteria2Hopping h;
  if (ports.empty()) return h;
  auto ranges = common::utils::NewUnsignedRanges<uint16_t>(ports);
  if (!ranges) return ranges.error();
  ranges->Range([&](uint16_t p) {
    h.ports.push_back(p);
    return true;
  });
  if (h.ports.empty()) return h;
  auto range = common::utils::NewUnsignedRange<uint16_t>(interval.empty() ? "0" : interval);
  if (!range) return range.error();
  const uint64_t start = std::min(range->Start(), range->End());
  const uint64_t end = std::max(range->Start(), range->End());
  const uint64_t min = start == 0 ? 30 : start < 5 ? 5 : start;
  h.min_interval = std::chrono::seconds(min);
  h.max_interval = std::chrono::seconds(std::max(end, min));
  return h;
}

namespace {

// The gecko obfuscation's description is not at hand: its entries are refused rather than
// sent unobfuscated to a server that expects it.
Error CheckGecko(int min_size, int max_size) {
  const int min = min_size == 0 ? 512 : min_size;
  const int max = max_size == 0 ? 1200 : max_size;
  if (min < 1 || max < min || max > 2048) return Error::New("gecko: invalid packet size range");
  return Error::New("hysteria2: gecko obfuscation is not supported by this build");
}

component::ca::Option RealmTLS(const Hysteria2RealmOption& realm) {
  return CertificateCAOption(realm, realm.SNI);
}

// The QUIC dial of a realm entry: a fresh socket from the adapter's dialer, the rendezvous on
// it (its addresses by STUN, the owner's from the realm server, punches), then QUIC to the
// owner address that answered, on the same socket.
hy2::QuicDialer RealmQuicDialer(std::shared_ptr<constant::Dialer> dialer,
                                hy2realm::CallerConfig realm) {
  return [dialer, realm](component::ca::TLSConfigPtr tls, transport::quic::ConnectionConfig qc,
                         hy2::PacketWrap wrap, conn::Deadline deadline)
             -> conn::Task<Result<std::shared_ptr<transport::quic::QuicConn>>> {
    // The socket's family follows the first STUN server.
    auto first =
        co_await hy2realm::ResolveStunServer(realm.stun_servers.front(), realm.lookup, false);
    if (!first) co_return first.error();
    auto ex = co_await boost::asio::this_coro::executor;
    auto [ctx, cancel] = context::cancel::Context::WithDeadline(
        context::cancel::Context::Background(), ex, deadline);
    auto pc = co_await dialer->ListenPacket(ctx, "udp", "", *first);
    cancel();
    if (!pc) co_return pc.error();
    auto owner = co_await hy2realm::Rendezvous(**pc, realm, deadline);
    if (!owner) {
      (*pc)->Close();
      co_return owner.error();
    }
    auto socket = std::make_shared<hy2realm::RendezvousSocket>(*pc);
    auto dialing = transport::quic::QuicConn::Dial(wrap(socket), *owner, qc, tls, deadline);
    co_return co_await std::move(dialing);
  };
}

}  // namespace

Result<std::shared_ptr<Hysteria2>> NewHysteria2(const Hysteria2Option& option) {
  Hysteria2Option o = option;
  const std::string addr = JoinServerAddr(o.Server, static_cast<uint16_t>(o.Port));
  BaseOption base = NewBaseOption(o.Name, addr, constant::AdapterType::Hysteria2, true, o.Basic);
  base.TFO = false;
  base.MPTCP = false;

  hy2::ClientConfig client;
  if (!o.Obfs.empty()) {
    if (o.ObfsPassword.empty()) return Error::New("missing obfs password");
    if (o.Obfs == "gecko") return CheckGecko(o.ObfsMinPacketSize, o.ObfsMaxPacketSize);
    if (o.Obfs != "salamander") return Errorf("unknown obfs type: %s", o.Obfs);
    client.salamander = o.ObfsPassword;
  }

  Result<QuicEntryTLS> tls =
      NewQuicEntryTLS(o, o.SNI.empty() ? o.Server : o.SNI, o.ALPN, o.ECHOpts);
  if (!tls) return tls.error();
  client.tls = tls->config;
  if (tls->ech) client.prepare_tls = EchTlsStep(tls->ech);

  if (o.UdpMTU == 0) o.UdpMTU = 1197;
  client.udp_mtu = static_cast<size_t>(o.UdpMTU);
  if (o.InitialStreamReceiveWindow) client.quic.stream_window = o.InitialStreamReceiveWindow;
  if (o.InitialConnectionReceiveWindow)
    client.quic.connection_window = o.InitialConnectionReceiveWindow;
  client.send_bps = common::utils::StringToBps(o.Up);
  client.receive_bps = common::utils::StringToBps(o.Down);
  client.cwnd = o.CWND;
  client.bbr_profile = o.BBRProfile;
  client.password = o.Password;
  if (o.HandshakeTimeout > 0) client.handshake_timeout = std::chrono::seconds(o.HandshakeTimeout);

  auto hopping = ParseHysteria2Hopping(o.Ports, o.HopInterval);
  if (!hopping) return hopping.error();
  if (o.Port == 0 && hopping->ports.empty()) return Error::New("invalid port");
  if (o.RealmOpts.Enable) {
    if (!hopping->ports.empty()) return Error::New("realm and port hopping are mutually exclusive");
    const auto& realm = o.RealmOpts;
    if (realm.ServerURL.empty()) return Error::New("control server URL is required");
    if (realm.RealmID.empty()) return Error::New("realm ID is required");
    if (realm.StunServers.empty()) return Error::New("at least one STUN server is required");
    // Completed again at every connection; checked here so a bad entry fails at once.
    auto checked = component::ca::GetTLSConfig(RealmTLS(realm));
    if (!checked) return checked.error();
  }
  return std::make_shared<Hysteria2>(std::move(base), std::move(o), std::move(*hopping),
                                     std::move(client));
}

Hysteria2::Hysteria2(BaseOption base, Hysteria2Option option, Hysteria2Hopping hopping,
                     hy2::ClientConfig client)
    : Base(std::move(base), option.Basic),
      option_(std::move(option)),
      hopping_(std::move(hopping)) {
  client.hop_ports = hopping_.ports;
  client.hop_min_interval = hopping_.min_interval;
  client.hop_max_interval = hopping_.max_interval;
  // The dial copies what it needs: the client may outlive a call into the adapter.
  client.dial_quic = [dialer = dialer_, options = DialOptions(), server = option_.Server,
                      port = option_.Port, ports = hopping_.ports](
                         component::ca::TLSConfigPtr tls, transport::quic::ConnectionConfig qc,
                         hy2::PacketWrap wrap, conn::Deadline deadline)
      -> conn::Task<Result<std::shared_ptr<transport::quic::QuicConn>>> {
    uint16_t p = static_cast<uint16_t>(port);
    if (!ports.empty()) {
      uint32_t r = 0;
      RAND_bytes(reinterpret_cast<uint8_t*>(&r), sizeof r);
      p = ports[r % ports.size()];
    }
    auto ex = co_await boost::asio::this_coro::executor;
    auto [ctx, cancel] = context::cancel::Context::WithDeadline(
        context::cancel::Context::Background(), ex, deadline);
    auto dialing = transport::quic::DialQuic(
        ctx, JoinServerAddr(server, p), options,
        std::make_shared<WrappingPacketDialer>(dialer, std::move(wrap)), tls, qc,
        transport::quic::DialQuicOption{.early = false, .connection_id_length = 0});
    Result<transport::quic::DialedQuic> dialed = co_await std::move(dialing);
    cancel();
    if (!dialed) co_return dialed.error();
    co_return dialed->quic;
  };
  if (option_.RealmOpts.Enable) {
    const auto& r = option_.RealmOpts;
    hy2realm::CallerConfig realm{
        {r.ServerURL, r.RealmID, r.Token, {}}, r.StunServers, hy2realm::ProxyServerLookup()};
    realm.endpoint.http.TLS = RealmTLS(r);
    realm.endpoint.http.ServerName = r.SNI;
    // The realm server is reached through the adapter's dialer, as the proxy server is.
    realm.endpoint.http.Dial = [dialer = dialer_](context::cancel::ContextPtr ctx,
                                                  std::string address) {
      return dialer->DialContext(std::move(ctx), "tcp", std::move(address));
    };
    if (hy2realm::InClearText(realm.endpoint))
      log::Warnln(
          "[Realm] %s: the realm server is reached over plain HTTP: tokens cross the "
          "network in clear text",
          r.RealmID);
    client.dial_quic = RealmQuicDialer(dialer_, std::move(realm));
  }
  client_ = std::make_shared<hy2::Client>(std::move(client));
}

Task<Result<constant::ConnPtr>> Hysteria2::DialContext(context::ContextPtr,
                                                       constant::MetadataPtr metadata) {
  auto self = shared_from_this();
  auto stream = co_await client_->DialTcp(metadata->RemoteAddress());
  if (!stream) co_return stream.error();
  co_return NewConn(*stream, *this);
}

Task<Result<constant::PacketConnPtr>> Hysteria2::ListenPacketContext(
    context::ContextPtr ctx, constant::MetadataPtr metadata) {
  auto self = shared_from_this();
  if (Error err = co_await ResolveUDP(ctx, metadata)) co_return err;
  auto pc = co_await client_->ListenUdp();
  if (!pc) co_return pc.error();
  if (!*pc) co_return Error::New("packetConn is nil");
  co_return NewPacketConn(common::net::packet::NewThreadSafePacketConn(std::move(*pc)), *this);
}

Error Hysteria2::Close() {
  return client_->Close("proxy removed");
}

}  // namespace tarsel::adapter::outbound
