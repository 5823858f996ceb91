#include "adapter/outbound/shadowquic.h"

#include "adapter/outbound/conn.h"
#include "common/ntp/clock.h"
#include "common/structure/decoder.h"
#include "common/utils/bandwidth.h"
#include "component/ca/cert_pool.h"
#include "transport/jls/server.h"
#include "transport/quic/dial_quic.h"
#include "transport/shadowquic/jls_quic.h"
#include "transport/shadowquic/quic_version.h"

namespace tarsel::adapter::outbound {

namespace conn = common::net::conn;
namespace sq = transport::shadowquic;
using common::structure::Field;

const common::structure::FieldTable& ShadowQuicOption::StructureFields() {
  using O = ShadowQuicOption;
  static const common::structure::FieldTable t = JoinFields({
      ServerEntryFields<O>(),
      {
          Field("Username", &O::Username, R"(proxy:"username,omitempty")"),
          Field("Password", &O::Password, R"(proxy:"password,omitempty")"),
          Field("SNI", &O::SNI, R"(proxy:"sni,omitempty")"),
          Field("ALPN", &O::ALPN, R"(proxy:"alpn,omitempty")"),
          Field("QUICVersions", &O::QUICVersions, R"(proxy:"quic-versions,omitempty")"),
          Field("UDPOverStream", &O::UDPOverStream, R"(proxy:"udp-over-stream,omitempty")"),
          Field("ZeroRTT", &O::ZeroRTT, R"(proxy:"zero-rtt,omitempty")"),
          Field("KeepAliveInterval", &O::KeepAliveInterval,
                R"(proxy:"keep-alive-interval,omitempty")"),
          Field("CongestionController", &O::CongestionController,
                R"(proxy:"congestion-controller,omitempty")"),
          Field("Up", &O::Up, R"(proxy:"up,omitempty")"),
          Field("Down", &O::Down, R"(proxy:"down,omitempty")"),
          Field("CWND", &O::CWND, R"(proxy:"cwnd,omitempty")"),
          Field("BBRProfile", &O::BBRProfile, R"(proxy:"bbr-profile,omitempty")"),
          Field("ReceiveWindowConn", &O::ReceiveWindowConn,
                R"(proxy:"recv-window-conn,omitempty")"),
          Field("ReceiveWindow", &O::ReceiveWindow, R"(proxy:"recv-window,omitempty")"),
          Field("DisableMTUDiscovery", &O::DisableMTUDiscovery,
                R"(proxy:"disable-mtu-discovery,omitempty")"),
          Field("MaxDatagramFrameSize", &O::MaxDatagramFrameSize,
                R"(proxy:"max-datagram-frame-size,omitempty")"),
          Field("MaxOpenStreams", &O::MaxOpenStreams, R"(proxy:"max-open-streams,omitempty")"),
      },
  });
  return t;
}

namespace {

constexpr uint64_t kDefaultStreamWindow = 15728640;
constexpr uint64_t kDefaultConnectionWindow = 67108864;

// What every QUIC dial of the adapter uses.
struct ShadowQuicDial {
  std::shared_ptr<const ShadowQuicSettings> settings;
  std::shared_ptr<constant::Dialer> dialer;
  std::vector<component::dialer::Option> options;
  bool early = false;
};

conn::Task<Result<std::shared_ptr<transport::quic::QuicConn>>> DialShadowQuic(
    std::shared_ptr<const ShadowQuicDial> d) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto [ctx, cancel] = context::cancel::Context::WithDeadline(
      context::cancel::Context::Background(), ex, conn::Clock::now() + std::chrono::seconds(10));
  auto dialing = transport::quic::DialQuic(
      ctx, d->settings->Address, d->options, d->dialer, d->settings->TLS, d->settings->Quic,
      transport::quic::DialQuicOption{.early = d->early, .connection_id_length = 0});
  Result<transport::quic::DialedQuic> dialed = co_await std::move(dialing);
  cancel();
  if (!dialed) co_return dialed.error();
  co_return dialed->quic;
}

}  // namespace

Result<std::shared_ptr<ShadowQuic>> NewShadowQuic(const ShadowQuicOption& option) {
  ShadowQuicOption o = option;
  const std::string addr = JoinServerAddr(o.Server, static_cast<uint16_t>(o.Port));

  auto tls = std::make_shared<component::ca::TLSConfig>();
  tls->ServerName = o.SNI.empty() ? o.Server : o.SNI;
  tls->NextProtos = o.ALPN.empty() ? std::vector<std::string>{"h3"} : o.ALPN;
  tls->RootCAs = component::ca::GetCertPool();
  tls->Time = common::ntp::Now;
  if (o.ZeroRTT) tls->ClientSessionCache = component::ca::NewLRUClientSessionCache(1);

  if (o.MaxDatagramFrameSize == 0) o.MaxDatagramFrameSize = 1400;
  if (o.MaxOpenStreams == 0) o.MaxOpenStreams = 1024;
  if (o.CWND == 0) o.CWND = 32;
  std::vector<uint32_t> versions = sq::DefaultQUICVersions();
  if (!o.QUICVersions.empty()) {
    auto parsed = sq::ParseQUICVersions(o.QUICVersions);
    if (!parsed) return parsed.error();
    versions = *parsed;
  }

  auto settings = std::make_shared<ShadowQuicSettings>();
  settings->TLS = tls;
  settings->Address = addr;
  transport::quic::ConnectionConfig& q = settings->Quic;
  q.version = versions.front();
  q.connection_id_length = 8;
  q.stream_window = o.ReceiveWindowConn > 0 ? uint64_t(o.ReceiveWindowConn) : kDefaultStreamWindow;
  q.connection_window = o.ReceiveWindow > 0 ? uint64_t(o.ReceiveWindow) : kDefaultConnectionWindow;
  q.max_streams_bidi = uint64_t(o.MaxOpenStreams);
  q.max_streams_uni = uint64_t(o.MaxOpenStreams);
  q.max_datagram_frame_size = uint64_t(o.MaxDatagramFrameSize);
  if (o.KeepAliveInterval > 0) q.keep_alive = std::chrono::milliseconds(o.KeepAliveInterval);
  q.early_data = o.ZeroRTT;
  q.hello_proof = sq::NewJlsHelloProof({o.Username, o.Password});

  sq::ClientOption& c = settings->Client;
  c.UDPOverStream = o.UDPOverStream;
  c.CongestionController = o.CongestionController;
  c.SendBPS = common::utils::StringToBps(o.Up);
  c.ReceiveBPS = common::utils::StringToBps(o.Down);
  c.CWND = o.CWND;
  c.BBRProfile = o.BBRProfile;

  BaseOption base = NewBaseOption(o.Name, addr, constant::AdapterType::ShadowQuic, true, o.Basic);
  base.TFO = false;
  base.MPTCP = false;
  return std::make_shared<ShadowQuic>(std::move(base), std::move(o), std::move(settings));
}

ShadowQuic::ShadowQuic(BaseOption base, ShadowQuicOption option,
                       std::shared_ptr<const ShadowQuicSettings> settings)
    : Base(std::move(base), option.Basic),
      option_(std::move(option)),
      settings_(std::move(settings)) {
  auto d = std::make_shared<ShadowQuicDial>();
  d->settings = settings_;
  d->dialer = dialer_;
  d->options = DialOptions();
  d->early = option_.ZeroRTT;
  std::shared_ptr<const ShadowQuicDial> dial = d;
  sq::ClientOption client = settings_->Client;
  client.Dial = [dial]() { return DialShadowQuic(dial); };
  client_ = sq::Client::New(std::move(client));
}

ShadowQuic::~ShadowQuic() {
  (void)client_->Close();
}

Error ShadowQuic::Close() {
  return client_->Close();
}

Task<Result<constant::ConnPtr>> ShadowQuic::DialContext(context::ContextPtr,
                                                        constant::MetadataPtr metadata) {
  const constant::Metadata target = *metadata;
  Result<conn::ConnPtr> c = co_await client_->DialContext(target);
  if (!c) co_return c.error();
  co_return NewConn(*c, *this);
}

Task<Result<constant::PacketConnPtr>> ShadowQuic::ListenPacketContext(
    context::ContextPtr ctx, constant::MetadataPtr metadata) {
  if (Error err = co_await ResolveUDP(ctx, metadata)) co_return err;
  Result<conn::PacketConnPtr> pc = co_await client_->ListenPacket();
  if (!pc) co_return pc.error();
  co_return NewPacketConn(*pc, *this);
}

}  // namespace tarsel::adapter::outbound
