#include "adapter/outbound/vmess.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/asio/this_coro.hpp>
#include <charconv>

#include "adapter/outbound/certificate_tls.h"
#include "adapter/outbound/conn.h"
#include "adapter/outbound/grpc_client.h"
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/security_mode.h"
#include "adapter/outbound/socks_addr.h"
#include "adapter/outbound/stream_network.h"
#include "adapter/outbound/stream_tls_dial.h"
#include "common/net/context_conn.h"
#include "common/net/packet/packet.h"
#include "common/utils/hash.h"
#include "component/tls/client.h"
#include "log/log.h"
#include "transport/mkcp/conn.h"
#include "transport/vless/packet_addr.h"
#include "transport/vless/xudp.h"
#include "transport/vmess/h2_conn.h"
#include "transport/vmess/http_conn.h"
#include "transport/vmess/websocket.h"

namespace tarsel::adapter::outbound {

namespace conn = common::net::conn;
namespace vmess = transport::vmess;
namespace protocol = transport::vmess::protocol;
namespace vless = transport::vless;
using common::structure::Field;

const common::structure::FieldTable& VmessOption::StructureFields() {
  using O = VmessOption;
  static const common::structure::FieldTable t = JoinFields({
      ServerEntryFields<O>(),
      {
          Field("UUID", &O::UUID, R"(proxy:"uuid")"),
          Field("AlterID", &O::AlterID, R"(proxy:"alterId")"),
          Field("Cipher", &O::Cipher, R"(proxy:"cipher")"),
          Field("UDP", &O::UDP, R"(proxy:"udp,omitempty")"),
          Field("Network", &O::Network, R"(proxy:"network,omitempty")"),
          Field("TLS", &O::TLS, R"(proxy:"tls,omitempty")"),
          Field("ALPN", &O::ALPN, R"(proxy:"alpn,omitempty")"),
      },
      CertificateFields<O>(),
      {
          Field("ServerName", &O::ServerName, R"(proxy:"servername,omitempty")"),
          Field("ECHOpts", &O::ECHOpts, R"(proxy:"ech-opts,omitempty")"),
          Field("RealityOpts", &O::RealityOpts, R"(proxy:"reality-opts,omitempty")"),
          Field("ShadowTLSOpts", &O::ShadowTLSOpts, R"(proxy:"shadow-tls-opts,omitempty")"),
          Field("RestlsOpts", &O::RestlsOpts, R"(proxy:"restls-opts,omitempty")"),
          Field("JLSOpts", &O::JLSOpts, R"(proxy:"jls-opts,omitempty")"),
          Field("TLSMirrorOpts", &O::TLSMirrorOpts, R"(proxy:"tlsmirror-opts,omitempty")"),
      },
      V2NetworkFields<O>(),
      {
          Field("PacketAddr", &O::PacketAddr, R"(proxy:"packet-addr,omitempty")"),
          Field("XUDP", &O::XUDP, R"(proxy:"xudp,omitempty")"),
          Field("PacketEncoding", &O::PacketEncoding, R"(proxy:"packet-encoding,omitempty")"),
          Field("GlobalPadding", &O::GlobalPadding, R"(proxy:"global-padding,omitempty")"),
          Field("AuthenticatedLength", &O::AuthenticatedLength,
                R"(proxy:"authenticated-length,omitempty")"),
          Field("ClientFingerprint", &O::ClientFingerprint,
                R"(proxy:"client-fingerprint,omitempty")"),
          Field("MKCPOpts", &O::MKCPOpts, R"(proxy:"mkcp-opts,omitempty")"),
          Field("MekyaOpts", &O::MekyaOpts, R"(proxy:"mekya-opts,omitempty")"),
      },
  });
  return t;
}

namespace {

bool IsMkcp(const std::string& network) {
  return network == "mkcp" || network == "kcp";
}

}  // namespace

Result<std::shared_ptr<Vmess>> NewVmess(const VmessOption& option) {
  VmessOption o = option;
  const std::string cipher = boost::algorithm::to_lower_copy(o.Cipher);
  Result<protocol::Client> client =
      protocol::Client::New({.user_id = o.UUID,
                             .security = cipher,
                             .alter_id = o.AlterID,
                             .global_padding = o.GlobalPadding,
                             .authenticated_length = o.AuthenticatedLength});
  if (!client) return client.error();
  // Unlike VLESS, XUDP is not the default: without these keys UDP uses VMess' own packet stream.
  if (o.PacketEncoding == "xudp") {
    o.XUDP = true;
  } else if (o.PacketEncoding == "packetaddr" || o.PacketEncoding == "packet") {
    o.PacketAddr = true;
  }
  if (o.XUDP) o.PacketAddr = false;
  // mekya's HTTP offers both versions and follows the server's choice.
  if (o.Network == "mekya" && (!o.ALPN || o.ALPN->empty()))
    o.ALPN = std::vector<std::string>{"h2", "http/1.1"};
  const std::string addr = JoinServerAddr(o.Server, static_cast<uint16_t>(o.Port));

  SecurityOptions keys;
  keys.ech = &o.ECHOpts;
  keys.shadow_tls = &o.ShadowTLSOpts;
  keys.restls = &o.RestlsOpts;
  keys.jls = &o.JLSOpts;
  keys.reality = &o.RealityOpts;
  keys.tlsmirror = &o.TLSMirrorOpts;
  keys.server_name = o.ServerName;
  keys.client_fingerprint = o.ClientFingerprint;
  Result<SecurityMode> security = ParseSecurityMode(keys);
  if (!security) return security.error();
  if (!security->name.empty() && !o.TLS) return Errorf("%s requires TLS", security->name);
  if (!security->Supported()) return Errorf("vmess %s: %w", addr, SecurityMode::Refusal());
  // REALITY runs over any stream; ShadowTLS needs TCP under it.
  if (IsMkcp(o.Network) && security->name == "ShadowTLS")
    return Errorf("%s only supports TCP transports", security->name);
  // The hidden records ride on the TLS of the stream itself; the HTTP transports bring their own.
  if (security->tlsmirror && StreamNetworkNamed(o.Network) != StreamNetwork::kTCP)
    return Errorf("vmess: tlsmirror-opts over network %s is not supported by this build",
                  o.Network);

  // The user id is the only credential: anyone who sees it can use the account.
  if (!o.TLS) {
    log::Warnln("[%s] vmess sends its user id without TLS", o.Name);
  } else if (o.SkipCertVerify) {
    log::Warnln("[%s] vmess skips the server certificate check (skip-cert-verify)", o.Name);
  }

  BaseOption base = NewBaseOption(o.Name, addr, constant::AdapterType::Vmess, o.UDP, o.Basic);
  base.XUDP = o.XUDP;
  const bool mekya = o.Network == "mekya";
  auto v = std::make_shared<Vmess>(std::move(base), std::move(o), std::move(*client),
                                   std::move(*security));
  if (mekya) {
    if (Error err = v->StartMekya()) return err;
  }
  return v;
}

namespace {

// How long one HTTP connection of mekya may take to open (TCP and TLS).
constexpr auto kMekyaDialTimeout = std::chrono::seconds(10);

}  // namespace

Error Vmess::StartMekya() {
  std::optional<vmess::TLSConfig> tls;
  if (option_.TLS) tls = TLSSettings();
  transport::mekya::DialFunc dial =
      [dialer = dialer_, addr = Addr(),
       tls](context::ContextPtr parent) -> Task<Result<transport::mekya::DialedConn>> {
    auto dialed = co_await DialStreamTls(parent, dialer, addr, tls, kMekyaDialTimeout);
    if (!dialed) co_return dialed.error();
    // REALITY and browser-shaped handshakes do not tell the protocol chosen; their streams go
    // to whichever side asked.
    co_return transport::mekya::DialedConn{dialed->conn, dialed->alpn, dialed->negotiated};
  };
  Result<std::shared_ptr<transport::mekya::Client>> client =
      transport::mekya::Client::New(std::move(dial), option_.MekyaOpts.Config("https://" + Addr()));
  if (!client) return client.error();
  mekya_client_ = *client;
  return {};
}

Vmess::Vmess(BaseOption base, VmessOption option, protocol::Client client, SecurityMode security)
    : Base(std::move(base), option.Basic),
      option_(std::move(option)),
      client_(std::move(client)),
      security_(std::move(security)) {
  if (StreamNetworkNamed(option_.Network) == StreamNetwork::kGRPC) {
    gun_client_ =
        NewGrpcClient({.dialer = dialer_,
                       .addr = Addr(),
                       .tls = option_.TLS ? std::make_optional(TLSSettings()) : std::nullopt,
                       .host = option_.ServerName.empty() ? option_.Server : option_.ServerName,
                       .grpc = option_.GrpcOpts,
                       .max_connections = option_.GrpcOpts.MaxConnections});
  }
}

Error Vmess::Close() {
  Error err = gun_client_ ? gun_client_->Close() : Error();
  if (mekya_client_) mekya_client_->Close();
  return err;
}

vmess::TLSConfig Vmess::TLSSettings() const {
  vmess::TLSConfig tls =
      SecuredTLSSettings(option_, option_.ServerName.empty() ? option_.Server : option_.ServerName,
                         option_.ClientFingerprint, security_);
  if (option_.ALPN) tls.NextProtos = *option_.ALPN;
  if (tls.TLSMirror && tls.TLSMirror->connection_enrolment) {
    // The control connection goes through this same line to the same server. Enrollment runs
    // inside a dial of this adapter, which outlives it.
    Vmess* self = const_cast<Vmess*>(this);
    tls.TLSMirror->enrollment_dialer =
        [self](context::ContextPtr ctx, std::string network, std::string address,
               transport::tlsmirror::DialMarks marks) -> Task<Result<conn::ConnPtr>> {
      return self->EnrollmentStream(std::move(ctx), std::move(network), std::move(address), marks);
    };
  }
  return tls;
}

Task<Result<conn::ConnPtr>> Vmess::EnrollmentStream(context::ContextPtr ctx, std::string network,
                                                    std::string address,
                                                    transport::tlsmirror::DialMarks marks) {
  const size_t colon = address.rfind(':');
  uint16_t port = 0;
  const char* port_end = address.data() + address.size();
  if (network != "tcp" || colon == std::string::npos ||
      std::from_chars(address.data() + colon + 1, port_end, port).ptr != port_end)
    co_return Errorf("tlsmirror: cannot dial %s %s", network, address);
  constant::Metadata metadata;
  metadata.NetWork = constant::TCP;
  metadata.Host = address.substr(0, colon);
  metadata.DstPort = port;
  Result<transport::socks5::Addr> destination = serializesSocksAddr(metadata);
  if (!destination) co_return destination.error();
  Result<conn::ConnPtr> raw = co_await RawStream(ctx);
  if (!raw) co_return raw.error();
  StreamLayerSettings layers = LayerSettings(StreamNetwork::kTCP);
  if (layers.tls && layers.tls->TLSMirror) layers.tls->TLSMirror->marks = marks;
  Task<Result<conn::ConnPtr>> layering =
      StreamNetworkLayers(StreamNetwork::kTCP, ctx, *raw, std::move(layers));
  Result<conn::ConnPtr> stream = co_await std::move(layering);
  if (!stream) {
    (*raw)->Close();
    co_return Errorf("%s connect error: %w", Addr(), stream.error());
  }
  Result<conn::ConnPtr> opened = co_await client_.StreamConn(*stream, *destination, false);
  if (!opened) {
    (*stream)->Close();
    co_return Errorf("%s connect error: %w", Addr(), opened.error());
  }
  co_return *opened;
}

StreamLayerSettings Vmess::LayerSettings(StreamNetwork network) const {
  StreamLayerSettings layers;
  switch (network) {
    case StreamNetwork::kGRPC:
    case StreamNetwork::kXHTTP:
      // A gRPC call carries the TLS of its own connection.
      return layers;
    case StreamNetwork::kTCP:
      if (option_.TLS) layers.tls = TLSSettings();
      return layers;
    case StreamNetwork::kHTTP:
      if (option_.TLS) layers.tls = TLSSettings();
      layers.http = option_.HTTPOpts.Layer(option_.Server);
      return layers;
    case StreamNetwork::kHTTP2:
      // HTTP/2 always runs over TLS here, whatever "tls" says.
      layers.h2_tls = TLSSettings();
      layers.h2.Hosts = option_.HTTP2Opts.Host;
      if (layers.h2.Hosts.empty()) layers.h2.Hosts.push_back(layers.h2_tls->Host);
      layers.h2.Path = option_.HTTP2Opts.Path.empty() ? "/" : option_.HTTP2Opts.Path;
      return layers;
    case StreamNetwork::kWebSocket:
      break;
  }

  layers.ws =
      option_.WSOpts.Websocket(option_.ServerName.empty() ? option_.Server : option_.ServerName,
                               option_.Port, option_.ClientFingerprint);
  for (const auto& [name, value] : option_.WSOpts.Headers)
    layers.ws.Headers[name].push_back(value);
  layers.ws.ECHConfig = security_.ech;
  if (!option_.TLS) return layers;
  vmess::TLSConfig tls = TLSSettings();
  tls.Reality.reset();
  if (security_.shadow_tls || security_.jls) {
    // The camouflage first; the WebSocket then runs over it without TLS of its own.
    tls.ECH = nullptr;
    tls.NextProtos = std::vector<std::string>{"http/1.1"};
    layers.ws_camouflage = std::move(tls);
  } else {
    if (!option_.ALPN) tls.NextProtos = std::vector<std::string>{"http/1.1"};
    layers.ws_tls = std::move(tls);
  }
  return layers;
}

Task<Result<conn::ConnPtr>> Vmess::Transport(context::ContextPtr ctx, conn::ConnPtr c) {
  // The mekya client put TLS on its HTTP connections; the stream needs no layer.
  if (mekya_client_) co_return c;
  StreamNetwork network = StreamNetworkNamed(option_.Network);
  // VMess has no XHTTP client: the name stands for the plain stream.
  if (network == StreamNetwork::kXHTTP) network = StreamNetwork::kTCP;
  Task<Result<conn::ConnPtr>> layering =
      StreamNetworkLayers(network, std::move(ctx), std::move(c), LayerSettings(network));
  co_return co_await std::move(layering);
}

Task<Result<conn::ConnPtr>> Vmess::StreamConnContext(context::ContextPtr ctx, conn::ConnPtr c,
                                                     const constant::Metadata& metadata) {
  Result<transport::socks5::Addr> destination = serializesSocksAddr(metadata);
  if (!destination) co_return destination.error();
  Result<conn::ConnPtr> stream = co_await Transport(ctx, c);
  if (!stream) co_return Errorf("%s connect error: %w", Addr(), stream.error());
  conn::ConnPtr s = *stream;
  // A layer that still owes its handshake (early data) sends the request with the payload.
  const bool early = s->NeedHandshake().value_or(false);
  Result<conn::ConnPtr> opened = Error::New("vmess: request not sent");
  if (!early && ctx && ctx->CanEnd()) {
    common::net::ContextGuard guard = common::net::SetupContextForConn(ctx, s);
    opened = co_await client_.StreamConn(s, *destination, false);
    Error err = opened ? Error() : opened.error();
    co_await guard.Done(&err);
    if (err && opened) opened = err;
  } else {
    opened = co_await client_.StreamConn(s, *destination, early);
  }
  if (!opened) {
    s->Close();
    co_return Errorf("%s connect error: %w", Addr(), opened.error());
  }
  co_return *opened;
}

Task<Result<conn::ConnPtr>> Vmess::RawStream(context::ContextPtr ctx) {
  if (gun_client_) {
    const conn::Executor ex = co_await boost::asio::this_coro::executor;
    co_return gun_client_->Dial(ex);
  }
  if (IsMkcp(option_.Network)) co_return co_await MkcpStream(ctx);
  if (mekya_client_) {
    Result<conn::ConnPtr> session = co_await mekya_client_->Dial(ctx);
    if (!session) co_return Errorf("%s connect error: %w", Addr(), session.error());
    co_return *session;
  }
  Result<conn::ConnPtr> raw = co_await dialer_->DialContext(ctx, "tcp", Addr());
  if (!raw) co_return Errorf("%s connect error: %s", Addr(), raw.error().text());
  co_return *raw;
}

Task<Result<conn::ConnPtr>> Vmess::MkcpStream(context::ContextPtr ctx) {
  Result<ServerSocket> udp = co_await ListenServerUDP(ctx);
  if (!udp) co_return Errorf("%s connect error: %w", Addr(), udp.error());
  Result<std::shared_ptr<transport::mkcp::Conn>> kcp =
      transport::mkcp::Conn::Dial(udp->socket, udp->remote, option_.MKCPOpts.Config());
  if (!kcp) {
    udp->socket->Close();
    co_return Errorf("%s connect error: %w", Addr(), kcp.error());
  }
  co_return conn::ConnPtr(*kcp);
}

Task<Result<constant::ConnPtr>> Vmess::DialContext(context::ContextPtr ctx,
                                                   constant::MetadataPtr metadata) {
  const StreamStep step = StreamConnStep(this, metadata);
  if (gun_client_) {
    Result<conn::ConnPtr> call = co_await RawStream(ctx);
    co_return co_await StreamOver(ctx, *call, step);
  }
  if (IsMkcp(option_.Network) || mekya_client_) {
    Result<conn::ConnPtr> kcp = co_await RawStream(ctx);
    if (!kcp) co_return kcp.error();
    co_return co_await StreamOver(ctx, *kcp, step);
  }
  co_return co_await DialStream(ctx, step);
}

Task<Result<constant::PacketConnPtr>> Vmess::ListenPacketContext(context::ContextPtr ctx,
                                                                 constant::MetadataPtr metadata) {
  if (Error err = co_await ResolveUDP(ctx, metadata)) co_return err;
  Result<transport::socks5::Addr> destination = serializesSocksAddr(*metadata);
  if (!destination) co_return destination.error();
  Result<conn::ConnPtr> raw = co_await RawStream(ctx);
  if (!raw) co_return raw.error();
  Result<conn::ConnPtr> stream = co_await Transport(ctx, *raw);
  if (!stream) {
    (*raw)->Close();
    co_return Errorf("%s connect error: %w", Addr(), stream.error());
  }
  const bool early = (*stream)->NeedHandshake().value_or(false);
  Result<conn::PacketConnPtr> pc =
      co_await OpenPacketStream(*stream, *metadata, *destination, early);
  if (!pc) {
    (*stream)->Close();
    co_return Errorf("%s connect error: %w", Addr(), pc.error());
  }
  co_return NewPacketConn(common::net::packet::NewThreadSafePacketConn(*pc), *this);
}

Task<Result<conn::PacketConnPtr>> Vmess::OpenPacketStream(
    conn::ConnPtr stream, const constant::Metadata& metadata,
    const transport::socks5::Addr& destination, bool early) {
  if (option_.XUDP) {
    vless::GlobalID id{};
    if (metadata.SrcPort != 0 && metadata.SrcIP)
      id = common::utils::GlobalID(metadata.SourceAddress());
    Result<conn::ConnPtr> mux = co_await client_.MuxConn(stream, early);
    if (!mux) co_return mux.error();
    const conn::Addr fallback =
        conn::Addr::Udp(metadata.DstIP.value_or(boost::asio::ip::address()), metadata.DstPort);
    co_return conn::PacketConnPtr(std::make_shared<vless::XudpPacketConn>(*mux, id, fallback));
  }
  if (option_.PacketAddr) {
    std::optional<transport::socks5::Addr> reserved = transport::socks5::ParseAddr(
        std::string(vless::kPacketAddrHost) + ":" + std::to_string(vless::kPacketAddrPort));
    Result<conn::PacketConnPtr> inner =
        co_await client_.UnboundPacketConn(stream, *reserved, early);
    if (!inner) co_return inner.error();
    co_return conn::PacketConnPtr(std::make_shared<vless::PacketAddrConn>(*inner));
  }
  Result<conn::PacketConnPtr> plain = co_await client_.PacketConn(stream, destination, early);
  co_return plain;
}

}  // namespace tarsel::adapter::outbound
