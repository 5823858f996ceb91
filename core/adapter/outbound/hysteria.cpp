#include "adapter/outbound/hysteria.h"

#include "adapter/outbound/certificate_tls.h"
#include "adapter/outbound/conn.h"
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/quic_entry_tls.h"
#include "adapter/outbound/resolve.h"
#include "common/net/packet/packet.h"
#include "common/utils/bandwidth.h"
#include "common/utils/base64.h"
#include "component/ca/tls_config.h"
#include "component/ech/config.h"
#include "transport/quic/brutal_sender.h"

namespace tarsel::adapter::outbound {

namespace conn = common::net::conn;
namespace hy = transport::hysteria;
using common::structure::Field;

const common::structure::FieldTable& HysteriaOption::StructureFields() {
  using O = HysteriaOption;
  static const common::structure::FieldTable t = JoinFields({
      ServerEntryFields<O>("port,omitempty"),
      {
          Field("Ports", &O::Ports, R"(proxy:"ports,omitempty")"),
          Field("Protocol", &O::Protocol, R"(proxy:"protocol,omitempty")"),
          Field("ObfsProtocol", &O::ObfsProtocol, R"(proxy:"obfs-protocol,omitempty")"),
          Field("Up", &O::Up, R"(proxy:"up")"),
          Field("UpSpeed", &O::UpSpeed, R"(proxy:"up-speed,omitempty")"),
          Field("Down", &O::Down, R"(proxy:"down")"),
          Field("DownSpeed", &O::DownSpeed, R"(proxy:"down-speed,omitempty")"),
          Field("Auth", &O::Auth, R"(proxy:"auth,omitempty")"),
          Field("AuthString", &O::AuthString, R"(proxy:"auth-str,omitempty")"),
          Field("Obfs", &O::Obfs, R"(proxy:"obfs,omitempty")"),
          Field("SNI", &O::SNI, R"(proxy:"sni,omitempty")"),
          Field("ECHOpts", &O::ECHOpts, R"(proxy:"ech-opts,omitempty")"),
      },
      CertificateFields<O>(),
      {
          Field("ALPN", &O::ALPN, R"(proxy:"alpn,omitempty")"),
          Field("ReceiveWindowConn", &O::ReceiveWindowConn,
                R"(proxy:"recv-window-conn,omitempty")"),
          Field("ReceiveWindow", &O::ReceiveWindow, R"(proxy:"recv-window,omitempty")"),
          Field("DisableMTUDiscovery", &O::DisableMTUDiscovery,
                R"(proxy:"disable-mtu-discovery,omitempty")"),
          Field("FastOpen", &O::FastOpen, R"(proxy:"fast-open,omitempty")"),
          Field("HopInterval", &O::HopInterval, R"(proxy:"hop-interval,omitempty")"),
      },
  });
  return t;
}

Result<std::pair<uint64_t, uint64_t>> HysteriaOption::Speed() const {
  const uint64_t up = common::utils::StringToBps(Up);
  if (up == 0) return Errorf("invaild upload speed: %s", Up);
  const uint64_t down = common::utils::StringToBps(Down);
  if (down == 0) return Errorf("invaild download speed: %s", Down);
  return std::pair(up, down);
}

Result<std::shared_ptr<Hysteria>> NewHysteria(const HysteriaOption& option) {
  HysteriaOption o = option;
  const std::string addr = JoinServerAddr(o.Server, static_cast<uint16_t>(o.Port));
  hy::ClientConfig client;

  Result<QuicEntryTLS> tls =
      NewQuicEntryTLS(o, o.SNI.empty() ? o.Server : o.SNI,
                      o.ALPN.empty() ? std::vector<std::string>{"hysteria"} : o.ALPN, o.ECHOpts);
  if (!tls) return tls.error();
  client.tls = tls->config;
  if (tls->ech) client.prepare_tls = EchTlsStep(tls->ech);

  if (!o.ObfsProtocol.empty()) o.Protocol = o.ObfsProtocol;
  if (o.Protocol.empty()) o.Protocol = "udp";
  if (o.HopInterval == 0) o.HopInterval = 10;
  // The engine's QUIC has one window per stream and per connection (no auto-tuning): the
  // configured value, else the largest the defaults would grow to.
  client.quic.stream_window = o.ReceiveWindowConn ? o.ReceiveWindowConn : 15'728'640;
  client.quic.connection_window = o.ReceiveWindow ? o.ReceiveWindow : 67'108'864;
  client.quic.keep_alive = std::chrono::seconds(10);
  client.quic.max_datagram_frame_size = 1500;
  client.protocol = o.Protocol;

  client.auth = o.AuthString;
  if (!o.Auth.empty()) {
    auto decoded = common::utils::DecodeStdBase64(o.Auth);
    if (!decoded) return decoded.error();
    client.auth.assign(decoded->begin(), decoded->end());
  }
  client.obfs = o.Obfs;

  auto speed = o.Speed();
  if (!speed) return speed.error();
  client.send_bps = o.UpSpeed != 0 ? static_cast<uint64_t>(o.UpSpeed) * 125'000 : speed->first;
  client.receive_bps =
      o.DownSpeed != 0 ? static_cast<uint64_t>(o.DownSpeed) * 125'000 : speed->second;
  client.congestion = [](uint64_t rate) -> std::unique_ptr<transport::quic::CongestionController> {
    return std::make_unique<transport::quic::BrutalSender>(
        transport::quic::BrutalSender::Flavour::kHysteria, rate);
  };
  client.fast_open = o.FastOpen;
  client.ports = o.Ports;
  client.hop_interval = std::chrono::seconds(o.HopInterval);

  BaseOption base = NewBaseOption(o.Name, addr, constant::AdapterType::Hysteria, true, o.Basic);
  base.TFO = o.FastOpen;
  base.MPTCP = false;
  return std::make_shared<Hysteria>(std::move(base), std::move(o), std::move(client));
}

Hysteria::Hysteria(BaseOption base, HysteriaOption option, hy::ClientConfig client)
    : Base(std::move(base), option.Basic), option_(std::move(option)) {
  // The dial copies what it needs: the client may outlive a call into the adapter.
  client.dial = [dialer = dialer_, server = option_.Server, port = option_.Port,
                 prefer = Prefer()]() -> conn::Task<Result<hy::PacketDial>> {
    auto endpoint =
        co_await resolveUDPAddr("udp", JoinServerAddr(server, static_cast<uint16_t>(port)), prefer);
    if (!endpoint) co_return endpoint.error();
    const conn::Addr remote = conn::Addr::Udp(endpoint->address(), endpoint->port());
    auto pc =
        co_await dialer->ListenPacket(context::cancel::Context::Background(), "udp", "", remote);
    if (!pc) co_return pc.error();
    co_return hy::PacketDial{*pc, remote};
  };
  settings_ = client;
  client_ = std::make_shared<hy::Client>(std::move(client));
}

Task<Result<constant::ConnPtr>> Hysteria::DialContext(context::ContextPtr,
                                                      constant::MetadataPtr metadata) {
  auto self = shared_from_this();
  auto stream = co_await client_->DialTcp(metadata->String(), metadata->DstPort);
  if (!stream) co_return stream.error();
  co_return NewConn(*stream, *this);
}

Task<Result<constant::PacketConnPtr>> Hysteria::ListenPacketContext(
    context::ContextPtr ctx, constant::MetadataPtr metadata) {
  auto self = shared_from_this();
  if (Error err = co_await ResolveUDP(ctx, metadata)) co_return err;
  auto pc = co_await client_->DialUdp();
  if (!pc) co_return pc.error();
  co_return NewPacketConn(common::net::packet::NewThreadSafePacketConn(std::move(*pc)), *this);
}

Error Hysteria::Close() {
  return client_->Close();
}

}  // namespace tarsel::adapter::outbound
