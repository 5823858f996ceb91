#include "adapter/outbound/vless.h"

#include <boost/asio/this_coro.hpp>

#include "adapter/outbound/certificate_tls.h"
#include "adapter/outbound/conn.h"
#include "adapter/outbound/grpc_client.h"
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/security_mode.h"
#include "adapter/outbound/stream_network.h"
#include "common/convert/rand_host.h"
#include "common/convert/user_agent.h"
#include "common/net/packet/packet.h"
#include "common/utils/hash.h"
#include "component/ech/config.h"
#include "component/tls/client.h"
#include "log/log.h"
#include "transport/quic/dial_quic.h"
#include "transport/vless/addons.h"
#include "transport/vless/client_conn.h"
#include "transport/vless/encryption/client_instance.h"
#include "transport/vless/packet.h"
#include "transport/vless/packet_addr.h"
#include "transport/vless/vision/conn.h"
#include "transport/vless/xudp.h"
#include "transport/vmess/h2_conn.h"
#include "transport/vmess/http_conn.h"
#include "transport/vmess/websocket.h"

namespace tarsel::adapter::outbound {

namespace conn = common::net::conn;
namespace vmess = transport::vmess;
namespace vless = transport::vless;
using common::structure::Field;

const common::structure::FieldTable& VlessOption::StructureFields() {
  using O = VlessOption;
  static const common::structure::FieldTable t = JoinFields({
      ServerEntryFields<O>(),
      {
          Field("UUID", &O::UUID, R"(proxy:"uuid")"),
          Field("Flow", &O::Flow, R"(proxy:"flow,omitempty")"),
          Field("TLS", &O::TLS, R"(proxy:"tls,omitempty")"),
          Field("ALPN", &O::ALPN, R"(proxy:"alpn,omitempty")"),
          Field("UDP", &O::UDP, R"(proxy:"udp,omitempty")"),
          Field("PacketAddr", &O::PacketAddr, R"(proxy:"packet-addr,omitempty")"),
          Field("XUDP", &O::XUDP, R"(proxy:"xudp,omitempty")"),
          Field("PacketEncoding", &O::PacketEncoding, R"(proxy:"packet-encoding,omitempty")"),
          Field("Encryption", &O::Encryption, R"(proxy:"encryption,omitempty")"),
          Field("Network", &O::Network, R"(proxy:"network,omitempty")"),
      },
      SecurityLayerFields<O>(),
      V2NetworkFields<O>(),
      {
          Field("XHTTPOpts", &O::XHTTPOpts, R"(proxy:"xhttp-opts,omitempty")"),
      },
      CertificateFields<O>(),
      {
          Field("ServerName", &O::ServerName, R"(proxy:"servername,omitempty")"),
          Field("ClientFingerprint", &O::ClientFingerprint,
                R"(proxy:"client-fingerprint,omitempty")"),
      },
  });
  return t;
}

namespace {

// The host an empty "h2-opts" "host" stands for: a reserved documentation name.
constexpr char kDefaultH2Host[] = "www.example.com";

// The time one XHTTP connection may take to connect and finish its TLS handshake.
constexpr auto kXHTTPDialTimeout = std::chrono::seconds(5);

// Type 2 for a host name or a missing IP; otherwise the IP's own form.
Result<vless::DstAddr> DestinationOf(const constant::Metadata& m) {
  if (!m.Host.empty() || !m.DstIP) return vless::DstFromDomain(m.Host, m.DstPort);
  return vless::DstFromIP(*m.DstIP, m.DstPort);
}

}  // namespace

Result<std::shared_ptr<Vless>> NewVless(const VlessOption& option) {
  VlessOption o = option;
  const std::string addr = JoinServerAddr(o.Server, static_cast<uint16_t>(o.Port));

  vless::Addons addons;
  if (o.Flow.size() >= 16) {
    const std::string flow = o.Flow.substr(0, 16);
    if (flow != vless::kFlowVision) return Errorf("unsupported xtls flow type: %s", flow);
    addons.Flow = flow;
  }

  if (o.PacketEncoding == "packetaddr" || o.PacketEncoding == "packet") {
    o.PacketAddr = true;
    o.XUDP = false;
  } else if (!o.PacketAddr) {
    o.XUDP = true;
  }
  if (o.XUDP) o.PacketAddr = false;

  Result<std::shared_ptr<vless::encryption::ClientInstance>> encryption =
      vless::encryption::NewClient(o.Encryption);
  if (!encryption) return Errorf("vless %s: %s", addr, encryption.error().text());

  Result<SecurityMode> security = ParseSecurityMode(o.Keys(o.ServerName, o.ClientFingerprint));
  if (!security) return security.error();
  if (!security->name.empty() && !o.TLS) return Errorf("%s requires TLS", security->name);
  if (!security->Supported()) {
    return Errorf("vless %s: %w", addr, SecurityMode::Refusal());
  }
  if (StreamNetworkNamed(o.Network) == StreamNetwork::kHTTP2 && o.HTTP2Opts.Host.empty())
    o.HTTP2Opts.Host = {kDefaultH2Host};

  // The user id is the whole credential: whoever reads it can use the account.
  if (!o.TLS && !*encryption) {
    log::Warnln("[Vless] %s sends its user id without TLS or encryption", o.Name);
  } else if (o.SkipCertVerify) {
    log::Warnln(
        "[Vless] %s skips the server certificate check: its user id goes to whoever answers",
        o.Name);
  }

  Result<std::vector<uint8_t>> encoded = vless::EncodeAddons(addons);
  if (!encoded) return encoded.error();

  BaseOption base = NewBaseOption(o.Name, addr, constant::AdapterType::Vless, o.UDP, o.Basic);
  base.XUDP = o.XUDP;
  auto v = std::make_shared<Vless>(std::move(base), std::move(o), std::move(*encoded),
                                   std::move(*security));
  v->encryption_ = std::move(*encryption);
  if (Error err = v->InitXHTTP()) return err;
  return v;
}

Vless::Vless(BaseOption base, VlessOption option, std::vector<uint8_t> addons,
             SecurityMode security)
    : Base(std::move(base), option.Basic),
      option_(std::move(option)),
      addons_(std::move(addons)),
      security_(std::move(security)) {
  vision_ = option_.Flow.size() >= 16;
  const common::utils::UUID uuid = common::utils::UUIDMap(option_.UUID);
  std::copy(uuid.begin(), uuid.end(), id_.begin());
  if (StreamNetworkNamed(option_.Network) == StreamNetwork::kGRPC) gun_client_ = NewGunClient();
}

vmess::TLSConfig Vless::TLSSettings() const {
  vmess::TLSConfig tls =
      SecuredTLSSettings(option_, option_.ServerName.empty() ? option_.Server : option_.ServerName,
                         option_.ClientFingerprint, security_);
  if (!option_.ALPN.empty()) tls.NextProtos = option_.ALPN;
  return tls;
}

std::unique_ptr<transport::gun::Client> Vless::NewGunClient() const {
  int max_connections = option_.GrpcOpts.MaxConnections;
  if (max_connections == 0 && option_.GrpcOpts.MinStreams == 0 && option_.GrpcOpts.MaxStreams == 0)
    max_connections = 1;
  return NewGrpcClient({.dialer = dialer_,
                        .addr = Addr(),
                        .tls = option_.TLS ? std::make_optional(TLSSettings()) : std::nullopt,
                        .host = option_.ServerName.empty() ? Addr() : option_.ServerName,
                        .grpc = option_.GrpcOpts,
                        .max_connections = max_connections});
}

Error Vless::Close() {
  if (xhttp_client_) return xhttp_client_->Close();
  return gun_client_ ? gun_client_->Close() : Error();
}

namespace {

// One side (upload, or a separate download server) of the XHTTP transport.
struct XHTTPSide {
  std::string addr;
  bool tls = false;
  vmess::TLSConfig tls_config;
  std::vector<std::string> alpn;
  int keep_alive = 0;
  // The security mode of the side ("REALITY"), empty for plain TLS.
  std::string mode;
};

std::string BracketIPv6(const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address_v6(host, ec);
  return ec ? host : "[" + host + "]";
}

transport::xhttp::TransportMaker XHTTPMaker(std::shared_ptr<const XHTTPSide> side,
                                            std::shared_ptr<constant::Dialer> dialer,
                                            std::vector<component::dialer::Option> options) {
  namespace xh = transport::xhttp;
  xh::DialRawFunc dial = [side, dialer]() -> Task<Result<conn::ConnPtr>> {
    const conn::Executor ex = co_await boost::asio::this_coro::executor;
    auto [ctx, cancel] = context::Context::WithDeadline(context::Context::Background(), ex,
                                                        conn::Clock::now() + kXHTTPDialTimeout);
    Task<Result<conn::ConnPtr>> dialing = dialer->DialContext(ctx, "tcp", side->addr);
    Result<conn::ConnPtr> raw = co_await std::move(dialing);
    cancel();
    co_return raw;
  };
  xh::WrapTLSFunc wrap = [side](conn::ConnPtr c, bool h2) -> Task<Result<conn::ConnPtr>> {
    if (!side->tls) co_return c;
    vmess::TLSConfig tls = side->tls_config;
    if (h2) tls.NextProtos = std::vector<std::string>{"h2"};
    const conn::Executor ex = co_await boost::asio::this_coro::executor;
    auto [ctx, cancel] = context::Context::WithDeadline(context::Context::Background(), ex,
                                                        conn::Clock::now() + kXHTTPDialTimeout);
    Task<Result<conn::ConnPtr>> securing = vmess::StreamTLSConn(ctx, c, std::move(tls));
    Result<conn::ConnPtr> secured = co_await std::move(securing);
    cancel();
    co_return secured;
  };
  xh::DialQUICFunc quic = [side, dialer, options](transport::quic::ConnectionConfig config)
      -> Task<Result<std::shared_ptr<transport::quic::QuicConn>>> {
    if (!side->tls) co_return Error::New("xhttp HTTP/3 requires TLS");
    if (!side->mode.empty()) co_return Errorf("xhttp HTTP/3 does not support %s", side->mode);
    vmess::TLSConfig tls = side->tls_config;
    tls.NextProtos = std::vector<std::string>{"h3"};
    Result<component::ca::TLSConfigPtr> std_config = vmess::ToStdConfig(tls);
    if (!std_config) co_return std_config.error();
    const conn::Executor ex = co_await boost::asio::this_coro::executor;
    auto [ctx, cancel] = context::Context::WithDeadline(context::Context::Background(), ex,
                                                        conn::Clock::now() + kXHTTPDialTimeout);
    auto handling = component::ech::ClientHandleUTLS(ctx, tls.ECH, *std_config);
    Result<component::ca::TLSConfigPtr> with_ech = co_await std::move(handling);
    if (!with_ech) {
      cancel();
      co_return with_ech.error();
    }
    auto dialing = transport::quic::DialQuic(
        ctx, side->addr, options, dialer, *with_ech, config,
        transport::quic::DialQuicOption{.early = true, .connection_id_length = 0});
    Result<transport::quic::DialedQuic> dialed = co_await std::move(dialing);
    cancel();
    if (!dialed) co_return dialed.error();
    co_return dialed->quic;
  };
  return [side, dial, wrap, quic] {
    return xh::NewTransport(dial, wrap, quic, side->alpn, side->keep_alive);
  };
}

Result<transport::xhttp::ReuseConfig> DecodeReuse(const common::structure::Value& v,
                                                  int* keep_alive) {
  XHTTPReuseSettings r;
  if (Error err = ProxyDecoder().Decode(v, &r)) return err;
  *keep_alive = r.HKeepAlivePeriod;
  return transport::xhttp::ReuseConfig{r.MaxConcurrency, r.MaxConnections, r.CMaxReuseTimes,
                                       r.HMaxRequestTimes, r.HMaxReusableSecs};
}

}  // namespace

// The download side's layer options: parsed again where "download-settings" gives them, the
// upload side's configurations where it does not; then its one security mode, if any.
Result<Vless::XHTTPLayers> Vless::DownloadLayers(const XHTTPDownloadSettings& d,
                                                 const std::string& server_name,
                                                 const std::string& client_fingerprint,
                                                 bool tls) const {
  XHTTPLayers out{security_.ech, security_.reality, security_.shadow_tls, security_.jls, ""};
  if (d.Has("ech-opts")) {
    auto ech = d.ECHOpts.Parse();
    if (!ech) return ech.error();
    out.ech = *ech;
  }
  if (d.Has("shadow-tls-opts")) {
    auto shadow_tls = d.ShadowTLSOpts.Parse();
    if (!shadow_tls) return shadow_tls.error();
    out.shadow_tls.reset();
    if (*shadow_tls) {
      out.shadow_tls =
          transport::shadowtls::Config{(*shadow_tls)->Password, (*shadow_tls)->Version};
    }
  }
  // The upload side never has Restls: the constructor refuses it.
  bool restls = false;
  if (d.Has("restls-opts")) {
    auto parsed = d.RestlsOpts.Parse(server_name, client_fingerprint);
    if (!parsed) return parsed.error();
    restls = parsed->has_value();
  }
  if (d.Has("jls-opts")) {
    auto parsed = d.JLSOpts.Parse();
    if (!parsed) return parsed.error();
    out.jls.reset();
    if (*parsed) out.jls = transport::jls::User{(*parsed)->UserName, (*parsed)->Password};
  }
  const bool jls = out.jls.has_value();
  if (d.Has("reality-opts")) {
    auto reality = d.RealityOpts.Parse();
    if (!reality) return reality.error();
    out.reality = *reality;
  }
  const std::string modes =
      JoinSecurityModes(out.shadow_tls.has_value(), restls, jls, out.reality.has_value());
  if (int(out.shadow_tls.has_value()) + int(restls) + int(jls) + int(out.reality.has_value()) > 1)
    return Error::New("xhttp download-settings security modes are mutually exclusive: " + modes);
  if (modes.empty()) return out;
  out.mode = modes;
  if (!tls) return Errorf("xhttp download-settings: %s requires TLS", out.mode);
  // As on the upload side: an entry that needs a layer this build lacks must not quietly fall
  // back to plain TLS.
  if (restls) return Errorf("xhttp download-settings: %w", SecurityMode::Refusal());
  return out;
}

Error Vless::InitXHTTP() {
  if (StreamNetworkNamed(option_.Network) != StreamNetwork::kXHTTP) return {};
  namespace xh = transport::xhttp;
  const XHTTPOptions& x = option_.XHTTPOpts;
  xh::Config cfg;
  static_cast<xh::Settings&>(cfg) = x;  // the keys as written, the host filled in below
  cfg.Host = BracketIPv6(!x.Host.empty()               ? x.Host
                         : !option_.ServerName.empty() ? option_.ServerName
                                                       : option_.Server);
  auto upload = std::make_shared<XHTTPSide>();
  if (!x.ReuseSettings.IsNull()) {
    auto reuse = DecodeReuse(x.ReuseSettings, &upload->keep_alive);
    if (!reuse) return reuse.error();
    cfg.ReuseConfig = *reuse;
  }
  upload->addr = Addr();
  upload->tls = option_.TLS;
  upload->tls_config = TLSSettings();
  upload->alpn = option_.ALPN;
  // The one security mode the constructor let through names itself in the HTTP/3 and
  // download-side errors.
  if (security_.reality) upload->mode = "REALITY";
  if (security_.shadow_tls) upload->mode = "ShadowTLS";
  if (security_.jls) upload->mode = "JLS";
  xh::TransportMaker make_download;
  if (!x.DownloadSettings.IsNull()) {
    if (cfg.NormalizedMode() == "stream-one") {
      return Error::New("xhttp mode \"stream-one\" cannot be used with download-settings");
    }
    XHTTPDownloadSettings d;
    if (Error err = ProxyDecoder().Decode(x.DownloadSettings, &d)) return err;
    d.Given = x.DownloadSettings;
    auto side = std::make_shared<XHTTPSide>();
    const std::string server = d.Has("server") ? d.Server : option_.Server;
    const int port = d.Has("port") ? d.Port : option_.Port;
    side->tls = d.Has("tls") ? d.TLS : option_.TLS;
    side->alpn = d.Has("alpn") ? d.ALPN : option_.ALPN;
    side->addr = JoinServerAddr(server, static_cast<uint16_t>(port));
    const std::string server_name = d.Has("servername") ? d.ServerName : option_.ServerName;
    const std::string client_fingerprint =
        d.Has("client-fingerprint") ? d.ClientFingerprint : option_.ClientFingerprint;
    auto layers = DownloadLayers(d, server_name, client_fingerprint, side->tls);
    if (!layers) return layers.error();
    side->mode = layers->mode;
    side->tls_config = TLSSettings();
    side->tls_config.ECH = layers->ech;
    side->tls_config.Reality = layers->reality;
    side->tls_config.ShadowTLS = layers->shadow_tls;
    side->tls_config.JLS = layers->jls;
    side->tls_config.Host = server_name.empty() ? server : server_name;
    if (d.Has("skip-cert-verify")) side->tls_config.SkipCertVerify = d.SkipCertVerify;
    if (d.Has("name-cert-verify")) side->tls_config.NameCertVerify = d.NameCertVerify;
    if (d.Has("fingerprint")) side->tls_config.FingerPrint = d.Fingerprint;
    if (d.Has("certificate")) side->tls_config.Certificate = d.Certificate;
    if (d.Has("private-key")) side->tls_config.PrivateKey = d.PrivateKey;
    if (d.Has("client-fingerprint")) side->tls_config.ClientFingerprint = d.ClientFingerprint;
    side->tls_config.NextProtos =
        side->alpn.empty() ? std::nullopt : std::make_optional(side->alpn);
    auto download = std::make_shared<xh::Config>(cfg);
    const std::string host = !d.Host.empty() ? d.Host : x.Host;
    download->Host = BracketIPv6(!host.empty()          ? host
                                 : !server_name.empty() ? server_name
                                                        : server);
    if (d.Has("path")) download->Path = d.Path;
    if (d.Has("headers")) download->Headers = d.Headers;
    side->keep_alive = upload->keep_alive;
    if (d.Has("reuse-settings")) {
      auto reuse = DecodeReuse(d.ReuseSettings, &side->keep_alive);
      if (!reuse) return reuse.error();
      download->ReuseConfig = *reuse;
    }
    cfg.DownloadConfig = download;
    make_download = XHTTPMaker(side, dialer_, DialOptions());
  }
  auto client = xh::Client::New(cfg, XHTTPMaker(upload, dialer_, DialOptions()), make_download,
                                security_.reality.has_value());
  if (!client) return client.error();
  xhttp_client_ = *client;
  return {};
}

StreamLayerSettings Vless::LayerSettings(StreamNetwork network) const {
  StreamLayerSettings layers;
  std::optional<vmess::TLSConfig> tls;
  if (option_.TLS) tls = TLSSettings();
  switch (network) {
    case StreamNetwork::kGRPC:
    case StreamNetwork::kXHTTP:
      // The call or tunnel carries the TLS of its own connection.
      return layers;
    case StreamNetwork::kTCP:
      layers.tls = std::move(tls);
      return layers;
    case StreamNetwork::kHTTP:
      layers.tls = std::move(tls);
      layers.http = option_.HTTPOpts.Layer(option_.Server);
      return layers;
    case StreamNetwork::kHTTP2:
      layers.h2_tls = std::move(tls);
      layers.h2.Hosts = option_.HTTP2Opts.Host;
      layers.h2.Path = option_.HTTP2Opts.Path;
      return layers;
    case StreamNetwork::kWebSocket:
      break;
  }

  layers.ws = option_.WSOpts.Websocket(option_.Server, option_.Port, option_.ClientFingerprint);
  layers.ws.ECHConfig = security_.ech;
  common::convert::Header headers;
  for (const auto& [name, value] : option_.WSOpts.Headers)
    headers[name] = value;
  if (option_.TLS) {
    // REALITY has no effect here: the WebSocket runs its own ordinary TLS.
    std::string name = option_.ServerName;
    if (name.empty() && headers.contains("Host")) name = headers["Host"];
    if (name.empty()) name = option_.Server;
    vmess::TLSConfig ws_tls = CertificateTLSSettings(option_, name);
    ws_tls.NextProtos = std::vector<std::string>{"http/1.1"};
    if (security_.shadow_tls || security_.jls) {
      // The camouflage first; the WebSocket then runs over it without TLS of its own.
      ws_tls.ClientFingerprint = option_.ClientFingerprint;
      ws_tls.ShadowTLS = security_.shadow_tls;
      ws_tls.JLS = security_.jls;
      layers.ws_camouflage = std::move(ws_tls);
    } else {
      layers.ws_tls = std::move(ws_tls);
    }
  } else if (!headers.contains("Host")) {
    headers["Host"] = common::convert::RandHost();
    common::convert::SetUserAgent(headers);
  }
  for (const auto& [name, value] : headers)
    layers.ws.Headers[name].push_back(value);
  return layers;
}

Task<Result<conn::ConnPtr>> Vless::StreamLayers(context::ContextPtr ctx, conn::ConnPtr c) {
  const StreamNetwork network = StreamNetworkNamed(option_.Network);
  Task<Result<conn::ConnPtr>> layering =
      StreamNetworkLayers(network, std::move(ctx), std::move(c), LayerSettings(network));
  co_return co_await std::move(layering);
}

Task<Result<conn::ConnPtr>> Vless::StreamConnContext(context::ContextPtr ctx, conn::ConnPtr c,
                                                     const constant::Metadata& metadata) {
  Result<vless::DstAddr> dst = [&]() -> Result<vless::DstAddr> {
    if (metadata.NetWork != constant::UDP) return DestinationOf(metadata);
    if (option_.PacketAddr) {
      Result<vless::DstAddr> d =
          vless::DstFromDomain(vless::kPacketAddrHost, vless::kPacketAddrPort);
      if (d) d->UDP = true;
      return d;
    }
    // UDP sends the resolved address, never the name.
    if (!metadata.DstIP) return Error::New("vless: udp destination without an IP address");
    vless::DstAddr d = vless::DstFromIP(*metadata.DstIP, metadata.DstPort);
    d.UDP = true;
    d.Mux = option_.XUDP;
    return d;
  }();
  if (!dst) co_return Errorf("%s connect error: %s", Addr(), dst.error().text());

  Result<conn::ConnPtr> stream = co_await StreamLayers(ctx, c);
  if (!stream) co_return Errorf("%s connect error: %s", Addr(), stream.error().text());
  if (encryption_) {
    auto sealed = co_await encryption_->Handshake(*stream);
    if (!sealed) co_return Errorf("%s connect error: %s", Addr(), sealed.error().text());
    stream = conn::ConnPtr(*sealed);
  }
  auto client = std::make_shared<vless::ClientConn>(*stream, id_, addons_, *dst);
  if (!vision_) co_return conn::ConnPtr(std::move(client));
  Result<conn::ConnPtr> vision = vless::vision::NewConn(std::move(client), *stream, id_);
  co_return vision;
}

Task<Result<conn::ConnPtr>> Vless::Dial(context::ContextPtr ctx,
                                        const constant::Metadata& metadata) {
  conn::ConnPtr raw;
  if (xhttp_client_) {
    Task<Result<conn::ConnPtr>> dialing = xhttp_client_->Dial();
    Result<conn::ConnPtr> tunnel = co_await std::move(dialing);
    if (!tunnel) co_return Errorf("%s connect error: %s", Addr(), tunnel.error().text());
    raw = *tunnel;
  } else if (gun_client_) {
    const conn::Executor ex = co_await boost::asio::this_coro::executor;
    raw = gun_client_->Dial(ex);
  } else {
    Result<conn::ConnPtr> dialed = co_await dialer_->DialContext(ctx, "tcp", Addr());
    if (!dialed) co_return Errorf("%s connect error: %s", Addr(), dialed.error().text());
    raw = *dialed;
  }
  Result<conn::ConnPtr> stream = co_await StreamConnContext(ctx, raw, metadata);
  if (!stream) raw->Close();
  co_return stream;
}

Task<Result<constant::ConnPtr>> Vless::DialContext(context::ContextPtr ctx,
                                                   constant::MetadataPtr metadata) {
  Result<conn::ConnPtr> stream = co_await Dial(ctx, *metadata);
  if (!stream) co_return stream.error();
  co_return NewConn(*stream, *this);
}

Task<Result<constant::PacketConnPtr>> Vless::ListenPacketContext(context::ContextPtr ctx,
                                                                 constant::MetadataPtr metadata) {
  if (Error err = co_await ResolveUDP(ctx, metadata)) co_return err;
  Result<conn::ConnPtr> stream = co_await Dial(ctx, *metadata);
  if (!stream) co_return stream.error();
  const conn::Addr destination =
      conn::Addr::Udp(metadata->DstIP.value_or(boost::asio::ip::address()), metadata->DstPort);
  conn::PacketConnPtr pc;
  if (option_.XUDP) {
    vless::GlobalID id{};
    if (metadata->SrcPort != 0 && metadata->SrcIP)
      id = common::utils::GlobalID(metadata->SourceAddress());
    pc = std::make_shared<vless::XudpPacketConn>(*stream, id, destination);
  } else if (option_.PacketAddr) {
    pc = std::make_shared<vless::PacketAddrConn>(
        std::make_shared<vless::PacketConn>(*stream, destination));
  } else {
    pc = std::make_shared<vless::PacketConn>(*stream, destination);
  }
  co_return NewPacketConn(common::net::packet::NewThreadSafePacketConn(std::move(pc)), *this);
}

}  // namespace tarsel::adapter::outbound
