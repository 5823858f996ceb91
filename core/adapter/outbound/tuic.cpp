#include "adapter/outbound/tuic.h"

#include <boost/asio/strand.hpp>

#include "adapter/outbound/certificate_tls.h"
#include "adapter/outbound/conn.h"
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/quic_entry_tls.h"
#include "common/net/conn/addr.h"
#include "common/net/packet/packet.h"
#include "common/structure/decoder.h"
#include "common/utils/uuid.h"
#include "transport/quic/congestion_choice.h"
#include "transport/quic/dial_quic.h"
#include "transport/quic/quic_conn.h"
#include "transport/tuic/client/client_v5.h"
#include "transport/uot/conn.h"
#include "transport/uot/protocol.h"

namespace tarsel::adapter::outbound {

namespace conn = common::net::conn;
namespace tuic = transport::tuic;
using common::structure::Field;

const common::structure::FieldTable& TuicOption::StructureFields() {
  static const common::structure::FieldTable t = JoinFields({
      ServerEntryFields<TuicOption>(),
      {
          Field("Token", &TuicOption::Token, R"(proxy:"token,omitempty")"),
          Field("UUID", &TuicOption::UUID, R"(proxy:"uuid,omitempty")"),
          Field("Password", &TuicOption::Password, R"(proxy:"password,omitempty")"),
          Field("Ip", &TuicOption::Ip, R"(proxy:"ip,omitempty")"),
          Field("HeartbeatInterval", &TuicOption::HeartbeatInterval,
                R"(proxy:"heartbeat-interval,omitempty")"),
          Field("ALPN", &TuicOption::ALPN, R"(proxy:"alpn,omitempty")"),
          Field("ReduceRtt", &TuicOption::ReduceRtt, R"(proxy:"reduce-rtt,omitempty")"),
          Field("RequestTimeout", &TuicOption::RequestTimeout,
                R"(proxy:"request-timeout,omitempty")"),
          Field("UdpRelayMode", &TuicOption::UdpRelayMode, R"(proxy:"udp-relay-mode,omitempty")"),
          Field("CongestionController", &TuicOption::CongestionController,
                R"(proxy:"congestion-controller,omitempty")"),
          Field("DisableSni", &TuicOption::DisableSni, R"(proxy:"disable-sni,omitempty")"),
          Field("MaxUdpRelayPacketSize", &TuicOption::MaxUdpRelayPacketSize,
                R"(proxy:"max-udp-relay-packet-size,omitempty")"),
          Field("FastOpen", &TuicOption::FastOpen, R"(proxy:"fast-open,omitempty")"),
          Field("MaxOpenStreams", &TuicOption::MaxOpenStreams,
                R"(proxy:"max-open-streams,omitempty")"),
          Field("CWND", &TuicOption::CWND, R"(proxy:"cwnd,omitempty")"),
          Field("BBRProfile", &TuicOption::BBRProfile, R"(proxy:"bbr-profile,omitempty")"),
      },
      CertificateFields<TuicOption>(),
      {
          Field("ReceiveWindowConn", &TuicOption::ReceiveWindowConn,
                R"(proxy:"recv-window-conn,omitempty")"),
          Field("ReceiveWindow", &TuicOption::ReceiveWindow, R"(proxy:"recv-window,omitempty")"),
          Field("DisableMTUDiscovery", &TuicOption::DisableMTUDiscovery,
                R"(proxy:"disable-mtu-discovery,omitempty")"),
          Field("MaxDatagramFrameSize", &TuicOption::MaxDatagramFrameSize,
                R"(proxy:"max-datagram-frame-size,omitempty")"),
          Field("SNI", &TuicOption::SNI, R"(proxy:"sni,omitempty")"),
          Field("ECHOpts", &TuicOption::ECHOpts, R"(proxy:"ech-opts,omitempty")"),
          Field("UDPOverStream", &TuicOption::UDPOverStream,
                R"(proxy:"udp-over-stream,omitempty")"),
          Field("UDPOverStreamVersion", &TuicOption::UDPOverStreamVersion,
                R"(proxy:"udp-over-stream-version,omitempty")"),
      },
  });
  return t;
}

namespace {

// What every QUIC dial of the adapter uses; shared by the pool's clients, which may outlive
// a request but not these settings.
struct TuicDial {
  std::shared_ptr<const TuicSettings> settings;
  std::shared_ptr<constant::Dialer> dialer;
  // The adapter's dial options: resolution, IP preference and racing as for its TCP dials.
  std::vector<component::dialer::Option> options;
  bool reduce_rtt = false;
  // Puts ECH into each dial's own copy of the TLS settings; none without "ech-opts".
  std::function<boost::asio::awaitable<Result<component::ca::TLSConfigPtr>>(
      component::ca::TLSConfigPtr)>
      prepare_tls;
  std::string congestion_controller;
  int64_t cwnd = 0;
  std::string bbr_profile;
};

conn::Task<Result<std::shared_ptr<transport::quic::QuicConn>>> DialTuicQuic(
    std::shared_ptr<const TuicDial> d) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto [ctx, cancel] = context::cancel::Context::WithDeadline(
      context::cancel::Context::Background(), ex, conn::Clock::now() + std::chrono::seconds(10));
  auto tls = std::make_shared<component::ca::TLSConfig>(*d->settings->TLS);
  if (d->prepare_tls) {
    Result<component::ca::TLSConfigPtr> prepared = co_await d->prepare_tls(tls);
    if (!prepared) {
      cancel();
      co_return prepared.error();
    }
    tls = *prepared;
  }
  auto dialing = transport::quic::DialQuic(
      ctx, d->settings->Address, d->options, d->dialer, tls, d->settings->Quic,
      transport::quic::DialQuicOption{.early = d->reduce_rtt, .connection_id_length = 0});
  Result<transport::quic::DialedQuic> dialed = co_await std::move(dialing);
  cancel();
  if (!dialed) co_return dialed.error();
  transport::quic::SetCongestionController(dialed->quic->Quic(), d->congestion_controller, d->cwnd,
                                           d->bbr_profile);
  co_return dialed->quic;
}

std::string JoinServer(const std::string& host, int port) {
  return conn::JoinHostPort(host, static_cast<uint16_t>(port));
}

}  // namespace

Result<std::shared_ptr<Tuic>> NewTuic(const TuicOption& option) {
  TuicOption o = option;
  const std::string addr = JoinServer(o.Server, o.Port);
  const bool v4 = !o.Token.empty();
  std::optional<common::utils::UUID> uuid = common::utils::ParseUUID(o.UUID);
  if (!v4 && !uuid) return Error::New("invalid uuid");

  Result<QuicEntryTLS> tls =
      NewQuicEntryTLS(o, o.SNI.empty() ? o.Server : o.SNI,
                      o.ALPN ? *o.ALPN : std::vector<std::string>{"h3"}, o.ECHOpts);
  if (!tls) return tls.error();
  if (o.UDPOverStreamVersion == 0) o.UDPOverStreamVersion = transport::uot::kLegacyVersion;
  if (o.UDPOverStreamVersion != transport::uot::kLegacyVersion &&
      o.UDPOverStreamVersion != transport::uot::kVersion) {
    return Errorf("tuic %s unknown udp over stream protocol version: %d", addr,
                  o.UDPOverStreamVersion);
  }

  if (o.RequestTimeout == 0) o.RequestTimeout = 8000;
  if (o.HeartbeatInterval <= 0) o.HeartbeatInterval = 10000;
  if (o.MaxUdpRelayPacketSize == 0) o.MaxUdpRelayPacketSize = 1252;
  if (o.MaxOpenStreams == 0) o.MaxOpenStreams = 100;
  if (o.CWND == 0) o.CWND = 32;
  const size_t overhead =
      v4 ? transport::tuic::v4::kPacketOverheadBytes : transport::tuic::v5::kPacketOverheadBytes;
  if (o.MaxDatagramFrameSize == 0)
    o.MaxDatagramFrameSize = static_cast<int>(overhead) + o.MaxUdpRelayPacketSize;
  if (o.MaxDatagramFrameSize > 1400) o.MaxDatagramFrameSize = 1400;
  o.MaxUdpRelayPacketSize = o.MaxDatagramFrameSize - static_cast<int>(overhead);

  auto settings = std::make_shared<TuicSettings>();
  settings->TLS = tls->config;
  settings->Ech = tls->ech;
  settings->Address = o.Ip.empty() ? addr : JoinServer(o.Ip, o.Port);
  transport::quic::ConnectionConfig& q = settings->Quic;
  q.connection_id_length = 0;
  q.keep_alive = std::chrono::milliseconds(o.HeartbeatInterval);
  q.stream_window = o.ReceiveWindowConn > 0 ? uint64_t(o.ReceiveWindowConn) : 15728640;
  q.connection_window = o.ReceiveWindow > 0 ? uint64_t(o.ReceiveWindow) : 67108864;
  const uint64_t incoming = uint64_t(o.MaxOpenStreams) + (uint64_t(o.MaxOpenStreams) + 9) / 10;
  q.max_streams_bidi = incoming;
  q.max_streams_uni = incoming;
  q.max_datagram_frame_size = uint64_t(o.MaxDatagramFrameSize);

  settings->V4 = v4;
  if (v4) {
    transport::tuic::ClientOptionV4& c4 = settings->ClientV4;
    c4.Token = transport::tuic::v4::GenTKN(o.Token);
    c4.UdpRelayMode = o.UdpRelayMode == "quic" ? transport::tuic::v5::UdpRelayMode::kQuic
                                               : transport::tuic::v5::UdpRelayMode::kNative;
    c4.RequestTimeout = std::chrono::milliseconds(o.RequestTimeout);
    c4.MaxUdpRelayPacketSize = size_t(o.MaxUdpRelayPacketSize);
    c4.FastOpen = o.FastOpen;
    c4.MaxOpenStreams = o.MaxOpenStreams == 100 ? 90 : std::max(o.MaxOpenStreams, 1);
  }
  transport::tuic::ClientOptionV5& c = settings->ClientV5;
  if (uuid) std::copy(uuid->begin(), uuid->end(), c.Uuid.begin());
  c.Password = o.Password;
  c.UdpRelayMode = o.UdpRelayMode == "quic" ? transport::tuic::v5::UdpRelayMode::kQuic
                                            : transport::tuic::v5::UdpRelayMode::kNative;
  c.MaxUdpRelayPacketSize =
      std::min<size_t>(size_t(o.MaxUdpRelayPacketSize), transport::tuic::v5::kMaxFragmentPayload);
  c.MaxOpenStreams = o.MaxOpenStreams == 100 ? 90 : std::max(o.MaxOpenStreams, 1);

  BaseOption base = NewBaseOption(o.Name, addr, constant::AdapterType::Tuic, true, o.Basic);
  base.TFO = o.FastOpen;
  base.MPTCP = false;
  return std::make_shared<Tuic>(std::move(base), std::move(o), std::move(settings));
}

Tuic::Tuic(BaseOption base, TuicOption option, std::shared_ptr<const TuicSettings> settings)
    : Base(std::move(base), option.Basic),
      option_(std::move(option)),
      settings_(std::move(settings)) {
  auto d = std::make_shared<TuicDial>();
  d->settings = settings_;
  d->dialer = dialer_;
  d->options = DialOptions();
  d->reduce_rtt = option_.ReduceRtt;
  if (settings_->Ech) d->prepare_tls = EchTlsStep(settings_->Ech);
  d->congestion_controller = option_.CongestionController;
  d->cwnd = option_.CWND;
  d->bbr_profile = option_.BBRProfile;
  std::shared_ptr<const TuicDial> dial = d;
  auto client_option = std::make_shared<const tuic::ClientOptionV5>(settings_->ClientV5);
  auto client_option_v4 = std::make_shared<const tuic::ClientOptionV4>(settings_->ClientV4);
  const bool v4 = settings_->V4;
  pool_ = std::make_unique<tuic::PoolClient>(
      [dial, client_option, client_option_v4, v4](
          bool udp, conn::Executor ex) -> std::shared_ptr<tuic::Client> {
        tuic::DialFunc dial_fn = [dial](conn::Executor) { return DialTuicQuic(dial); };
        // Each client's connection runs on a strand of its own, on the context of the request
        // that made it.
        if (v4)
          return std::make_shared<tuic::ClientV4>(client_option_v4, udp, std::move(dial_fn),
                                                  boost::asio::make_strand(ex));
        return std::make_shared<tuic::ClientV5>(client_option, udp, std::move(dial_fn),
                                                boost::asio::make_strand(ex));
      });
}

Tuic::~Tuic() {
  pool_->Close();
}

Error Tuic::Close() {
  pool_->Close();
  return {};
}

Task<Result<constant::ConnPtr>> Tuic::DialContext(context::ContextPtr,
                                                  constant::MetadataPtr metadata) {
  const constant::Metadata target = *metadata;
  Result<conn::ConnPtr> c = co_await pool_->DialContext(target);
  if (!c) co_return c.error();
  co_return NewConn(*c, *this);
}

Task<Result<constant::PacketConnPtr>> Tuic::ListenPacketContext(context::ContextPtr ctx,
                                                                constant::MetadataPtr metadata) {
  if (Error err = co_await ResolveUDP(ctx, metadata)) co_return err;
  if (option_.UDPOverStream) {
    // One stream per association to the UDP-over-TCP marker host, which the server answers
    // with its codec instead of a connection.
    constant::Metadata marker = *metadata;
    marker.Host = option_.UDPOverStreamVersion == transport::uot::kLegacyVersion
                      ? transport::uot::kLegacyMagicAddress
                      : transport::uot::kMagicAddress;
    marker.DstPort = 0;
    Result<conn::ConnPtr> stream = co_await pool_->DialContext(marker);
    if (!stream) co_return stream.error();
    conn::Addr destination;
    if (auto udp = metadata->UDPAddr()) destination = conn::Addr::Udp(udp->address(), udp->port());
    conn::PacketConnPtr pc =
        option_.UDPOverStreamVersion == transport::uot::kLegacyVersion
            ? transport::uot::NewConn(*stream)
            : transport::uot::NewLazyConn(
                  *stream,
                  transport::uot::Request{.is_connect = false, .destination = destination});
    co_return NewPacketConn(common::net::packet::NewThreadSafePacketConn(std::move(pc)), *this);
  }
  Result<conn::PacketConnPtr> pc = co_await pool_->ListenPacket();
  if (!pc) co_return pc.error();
  co_return NewPacketConn(*pc, *this);
}

}  // namespace tarsel::adapter::outbound
