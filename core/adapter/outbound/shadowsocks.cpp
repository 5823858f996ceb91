#include "adapter/outbound/shadowsocks.h"

#include <boost/asio/ip/address.hpp>

#include "adapter/outbound/conn.h"
#include "adapter/outbound/ech_option.h"
#include "adapter/outbound/guarded_handshake.h"
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/plugin_opts.h"
#include "adapter/outbound/restls_plugin.h"
#include "common/net/context_conn.h"
#include "common/net/packet/packet.h"
#include "transport/simple-obfs/http_obfs.h"
#include "transport/simple-obfs/obfs_conn.h"
#include "transport/simple-obfs/tls_obfs.h"
#include "transport/uot/conn.h"

namespace tarsel::adapter::outbound {

namespace conn = common::net::conn;
namespace uot = transport::uot;
using common::structure::Field;

namespace {

// The destination the Shadowsocks request names: the metadata's host (or IP) and port, or,
// for UDP carried over the stream, the UDP-over-TCP marker of the configured version.
conn::Addr Destination(const constant::Metadata& metadata, bool udp_over_tcp,
                       int udp_over_tcp_version) {
  if (metadata.NetWork == constant::UDP && udp_over_tcp) {
    return uot::MagicDestination(udp_over_tcp_version);
  }
  const std::string host = metadata.String();
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(host, ec);
  if (!ec) return conn::Addr::Tcp(ip, metadata.DstPort);
  return conn::Addr::Domain("tcp", host, metadata.DstPort);
}

// The TLS keys the v2ray and gost plug-ins share, copied into the transport's option; the ECH
// keys are those of every entry's "ech-opts".
template <class PluginOption, class TransportOption>
Error CopyPluginTls(const PluginOption& from, TransportOption& to) {
  if (!from.TLS) return {};
  to.TLS = true;
  CopyCertificateKeys(from, to);
  ECHOptions ech;
  if (!from.ECHOpts.IsNull()) {
    if (Error err = ProxyDecoder().Decode(from.ECHOpts, &ech)) return err;
  }
  Result<component::ech::ConfigPtr> parsed = ech.Parse();
  if (!parsed) return parsed.error();
  to.ECHConfig = *parsed;
  return {};
}

// The "plugin-opts" of v2ray-plugin or gost-plugin (`PluginOption`), whose keys they share
// copied into the transport's option `to`; the caller copies the keys only one plug-in has.
template <class PluginOption, class TransportOption>
Result<PluginOption> ReadWebsocketPlugin(const ShadowSocksOption& option, const std::string& addr,
                                         TransportOption& to) {
  PluginOption from;
  from.Host = kDefaultObfsHost;
  if (Error err = DecodePluginOpts(option.PluginOpts, &from)) {
    return Errorf("ss %s initialize %s error: %w", addr, option.Plugin, err);
  }
  if (from.Mode != "websocket") return Errorf("ss %s obfs mode error: %s", addr, from.Mode);
  to.Host = from.Host;
  to.Path = from.Path;
  to.Headers = from.Headers;
  to.Mux = from.Mux;
  if (Error err = CopyPluginTls(from, to)) {
    return Errorf("ss %s initialize %s error: %w", addr, option.Plugin, err);
  }
  return from;
}
}  // namespace

const common::structure::FieldTable& SimpleObfsOption::StructureFields() {
  static const common::structure::FieldTable t = {
      Field("Mode", &SimpleObfsOption::Mode, R"(obfs:"mode,omitempty")"),
      Field("Host", &SimpleObfsOption::Host, R"(obfs:"host,omitempty")"),
  };
  return t;
}

namespace {

// The keys v2ray-plugin and gost-plugin share; `O` is either plug-in's option.
template <class O>
common::structure::FieldTable WebsocketPluginFields() {
  return JoinFields({
      {
          InheritedField<O>("Mode", &O::Mode, R"(obfs:"mode")"),
          InheritedField<O>("Host", &O::Host, R"(obfs:"host,omitempty")"),
          InheritedField<O>("Path", &O::Path, R"(obfs:"path,omitempty")"),
          InheritedField<O>("Headers", &O::Headers, R"(obfs:"headers,omitempty")"),
          InheritedField<O>("Mux", &O::Mux, R"(obfs:"mux,omitempty")"),
          InheritedField<O>("TLS", &O::TLS, R"(obfs:"tls,omitempty")"),
      },
      CertificateFields<O>("obfs"),
      {InheritedField<O>("ECHOpts", &O::ECHOpts, R"(obfs:"ech-opts,omitempty")")},
  });
}

}  // namespace

const common::structure::FieldTable& GostObfsOption::StructureFields() {
  static const common::structure::FieldTable t = WebsocketPluginFields<GostObfsOption>();
  return t;
}

const common::structure::FieldTable& V2rayObfsOption::StructureFields() {
  using O = V2rayObfsOption;
  static const common::structure::FieldTable t = JoinFields({
      WebsocketPluginFields<O>(),
      {
          Field("V2rayHttpUpgrade", &O::V2rayHttpUpgrade, R"(obfs:"v2ray-http-upgrade,omitempty")"),
          Field("V2rayHttpUpgradeFastOpen", &O::V2rayHttpUpgradeFastOpen,
                R"(obfs:"v2ray-http-upgrade-fast-open,omitempty")"),
      },
  });
  return t;
}

const common::structure::FieldTable& KcpTunOption::StructureFields() {
  using O = KcpTunOption;
  static const common::structure::FieldTable t = {
      InheritedField<O>("Key", &O::Key, R"(obfs:"key,omitempty")"),
      InheritedField<O>("Crypt", &O::Crypt, R"(obfs:"crypt,omitempty")"),
      InheritedField<O>("Mode", &O::Mode, R"(obfs:"mode,omitempty")"),
      InheritedField<O>("Conn", &O::Conn, R"(obfs:"conn,omitempty")"),
      InheritedField<O>("AutoExpire", &O::AutoExpire, R"(obfs:"autoexpire,omitempty")"),
      InheritedField<O>("ScavengeTTL", &O::ScavengeTTL, R"(obfs:"scavengettl,omitempty")"),
      InheritedField<O>("MTU", &O::MTU, R"(obfs:"mtu,omitempty")"),
      InheritedField<O>("RateLimit", &O::RateLimit, R"(obfs:"ratelimit,omitempty")"),
      InheritedField<O>("SndWnd", &O::SndWnd, R"(obfs:"sndwnd,omitempty")"),
      InheritedField<O>("RcvWnd", &O::RcvWnd, R"(obfs:"rcvwnd,omitempty")"),
      InheritedField<O>("DataShard", &O::DataShard, R"(obfs:"datashard,omitempty")"),
      InheritedField<O>("ParityShard", &O::ParityShard, R"(obfs:"parityshard,omitempty")"),
      InheritedField<O>("DSCP", &O::DSCP, R"(obfs:"dscp,omitempty")"),
      InheritedField<O>("NoComp", &O::NoComp, R"(obfs:"nocomp,omitempty")"),
      InheritedField<O>("AckNodelay", &O::AckNodelay, R"(obfs:"acknodelay,omitempty")"),
      InheritedField<O>("NoDelay", &O::NoDelay, R"(obfs:"nodelay,omitempty")"),
      InheritedField<O>("Interval", &O::Interval, R"(obfs:"interval,omitempty")"),
      InheritedField<O>("Resend", &O::Resend, R"(obfs:"resend,omitempty")"),
      InheritedField<O>("NoCongestion", &O::NoCongestion, R"(obfs:"nc,omitempty")"),
      InheritedField<O>("SockBuf", &O::SockBuf, R"(obfs:"sockbuf,omitempty")"),
      InheritedField<O>("SmuxVer", &O::SmuxVer, R"(obfs:"smuxver,omitempty")"),
      InheritedField<O>("SmuxBuf", &O::SmuxBuf, R"(obfs:"smuxbuf,omitempty")"),
      InheritedField<O>("FrameSize", &O::FrameSize, R"(obfs:"framesize,omitempty")"),
      InheritedField<O>("StreamBuf", &O::StreamBuf, R"(obfs:"streambuf,omitempty")"),
      InheritedField<O>("KeepAlive", &O::KeepAlive, R"(obfs:"keepalive,omitempty")"),
  };
  return t;
}

const common::structure::FieldTable& ShadowSocksOption::StructureFields() {
  static const common::structure::FieldTable t = JoinFields({
      ServerEntryFields<ShadowSocksOption>(),
      {
          Field("Password", &ShadowSocksOption::Password, R"(proxy:"password")"),
          Field("Cipher", &ShadowSocksOption::Cipher, R"(proxy:"cipher")"),
          Field("UDP", &ShadowSocksOption::UDP, R"(proxy:"udp,omitempty")"),
          Field("Plugin", &ShadowSocksOption::Plugin, R"(proxy:"plugin,omitempty")"),
          Field("PluginOpts", &ShadowSocksOption::PluginOpts, R"(proxy:"plugin-opts,omitempty")"),
          Field("UDPOverTCP", &ShadowSocksOption::UDPOverTCP, R"(proxy:"udp-over-tcp,omitempty")"),
          Field("UDPOverTCPVersion", &ShadowSocksOption::UDPOverTCPVersion,
                R"(proxy:"udp-over-tcp-version,omitempty")"),
          Field("ClientFingerprint", &ShadowSocksOption::ClientFingerprint,
                R"(proxy:"client-fingerprint,omitempty")"),
      },
  });
  return t;
}

Result<std::shared_ptr<ShadowSocks>> NewShadowSocks(const ShadowSocksOption& option) {
  const std::string addr = JoinServerAddr(option.Server, static_cast<uint16_t>(option.Port));
  auto method = transport::shadowsocks::method::Method::New(option.Cipher, option.Password);
  if (!method) {
    return Errorf("ss %s cipher: %s initialize error: %w", addr, option.Cipher, method.error());
  }
  if (option.Plugin == "restls")
    return RestlsPluginError("ss", addr, option.PluginOpts, option.ClientFingerprint);
  ShadowSocks::Plugin plugin;
  SimpleObfsOption& obfs = plugin.obfs;
  obfs.Host = kDefaultObfsHost;
  if (option.Plugin == "obfs") {
    if (Error err = DecodePluginOpts(option.PluginOpts, &obfs)) {
      return Errorf("ss %s initialize obfs error: %w", addr, err);
    }
    if (obfs.Mode != "tls" && obfs.Mode != "http") {
      return Errorf("ss %s obfs mode error: %s", addr, obfs.Mode);
    }
    // A TLS server name holds at most 255 bytes; the HTTP form is held to the same.
    if (obfs.Host.size() > transport::simple_obfs::kMaxHost) {
      return Errorf("ss %s initialize obfs error: %w", addr, transport::simple_obfs::kHostTooLong);
    }
    plugin.mode = obfs.Mode;
  } else if (option.Plugin == "v2ray-plugin") {
    Result<V2rayObfsOption> v2ray =
        ReadWebsocketPlugin<V2rayObfsOption>(option, addr, plugin.v2ray);
    if (!v2ray) return v2ray.error();
    plugin.v2ray.V2rayHttpUpgrade = v2ray->V2rayHttpUpgrade;
    plugin.v2ray.V2rayHttpUpgradeFastOpen = v2ray->V2rayHttpUpgradeFastOpen;
    plugin.mode = "websocket";
  } else if (option.Plugin == "gost-plugin") {
    Result<GostObfsOption> gost = ReadWebsocketPlugin<GostObfsOption>(option, addr, plugin.gost);
    if (!gost) return gost.error();
    plugin.is_gost = true;
    plugin.mode = "websocket";
  } else if (option.Plugin == "shadow-tls") {
    ShadowTLSPluginOption shadow_tls;
    if (Error err = DecodePluginOpts(option.PluginOpts, &shadow_tls)) {
      return Errorf("ss %s initialize shadow-tls-plugin error: %w", addr, err);
    }
    plugin.shadow_tls = shadow_tls.ClientOption(option.ClientFingerprint);
    plugin.mode = "shadow-tls";
  } else if (option.Plugin == "jls") {
    JLSPluginOption jls;
    if (Error err = DecodePluginOpts(option.PluginOpts, &jls))
      return Errorf("ss %s initialize jls-plugin error: %w", addr, err);
    Result<transport::jls::ClientConfig> config = jls.ClientConfig(option.ClientFingerprint);
    if (!config) return Errorf("ss %s initialize jls-plugin error: %w", addr, config.error());
    plugin.jls = std::move(*config);
    plugin.mode = "jls";
  } else if (option.Plugin == "kcptun") {
    KcpTunOption kcptun;
    if (Error err = DecodePluginOpts(option.PluginOpts, &kcptun)) {
      return Errorf("ss %s initialize kcptun-plugin error: %w", addr, err);
    }
    plugin.kcptun = std::make_shared<transport::kcptun::Client>(kcptun);
    plugin.mode = "kcptun";
  }
  ShadowSocksOption o = option;
  // UDP can only travel inside the kcptun streams.
  if (plugin.kcptun) o.UDPOverTCP = true;
  if (o.UDPOverTCPVersion == 0) o.UDPOverTCPVersion = uot::kLegacyVersion;
  if (o.UDPOverTCPVersion != uot::kLegacyVersion && o.UDPOverTCPVersion != uot::kVersion) {
    return Errorf("ss %s unknown udp over tcp protocol version: %d", addr, o.UDPOverTCPVersion);
  }

  BaseOption base = NewBaseOption(o.Name, addr, constant::AdapterType::Shadowsocks, o.UDP, o.Basic);
  auto ss = std::make_shared<ShadowSocks>(std::move(base), std::move(o), std::move(*method),
                                          std::move(plugin));
  return ss;
}

ShadowSocks::ShadowSocks(BaseOption base, ShadowSocksOption option,
                         transport::shadowsocks::method::MethodPtr method, Plugin plugin)
    : Base(std::move(base), option.Basic),
      port_(option.Port),
      udp_over_tcp_(option.UDPOverTCP),
      udp_over_tcp_version_(option.UDPOverTCPVersion),
      method_(std::move(method)),
      plugin_(plugin.mode.empty() && !plugin.kcptun
                  ? nullptr
                  : std::make_unique<const Plugin>(std::move(plugin))) {}

const ShadowSocks::Plugin& ShadowSocks::plugin() const {
  static const Plugin kNone;
  return plugin_ ? *plugin_ : kNone;
}

Task<Result<conn::ConnPtr>> ShadowSocks::StreamConnContext(context::ContextPtr ctx, conn::ConnPtr c,
                                                           const constant::Metadata& metadata) {
  if (plugin().mode == "tls") {
    c = transport::simple_obfs::NewTLSObfs(std::move(c), plugin().obfs.Host);
  } else if (plugin().mode == "http") {
    c = transport::simple_obfs::NewHTTPObfs(std::move(c), plugin().obfs.Host,
                                            std::to_string(port_));
  } else if (plugin().mode == "websocket") {
    Result<conn::ConnPtr> ws = Error::New("no WebSocket plug-in");
    if (plugin().is_gost) {
      ws = co_await transport::gost::NewGostWebsocket(ctx, c, plugin().gost);
    } else {
      ws = co_await transport::v2ray_plugin::NewV2rayObfs(ctx, c, plugin().v2ray);
    }
    if (!ws) co_return Errorf("%s connect error: %w", Addr(), ws.error());
    c = std::move(*ws);
  } else if (plugin().mode == "shadow-tls") {
    Result<conn::ConnPtr> camouflaged =
        co_await transport::shadowtls::NewShadowTLS(ctx, c, plugin().shadow_tls);
    if (!camouflaged) co_return camouflaged.error();
    c = std::move(*camouflaged);
  } else if (plugin().mode == "jls") {
    Result<conn::ConnPtr> camouflaged = co_await transport::jls::NewClient(ctx, c, &*plugin().jls);
    if (!camouflaged) co_return Errorf("%s (jls) connect error: %w", Addr(), camouflaged.error());
    c = std::move(*camouflaged);
  }
  const conn::Addr destination = Destination(metadata, udp_over_tcp_, udp_over_tcp_version_);
  if (plugin().mode == "shadow-tls" || plugin().mode == "jls" ||
      c->NeedHandshake().value_or(false)) {
    co_return method_->DialEarlyConn(c, destination);
  }
  const HandshakeStep handshake = [this, c, destination] {
    return method_->DialConn(c, destination);
  };
  co_return co_await GuardedHandshake(ctx, c, handshake);
}

Task<Result<constant::ConnPtr>> ShadowSocks::DialContext(context::ContextPtr ctx,
                                                         constant::MetadataPtr metadata) {
  const StreamStep step = StreamConnStep(this, metadata);
  if (plugin().kcptun) co_return co_await DialKcptun(ctx, step);
  co_return co_await DialStream(ctx, step);
}

Task<Result<constant::ConnPtr>> ShadowSocks::DialKcptun(context::ContextPtr ctx,
                                                        const StreamStep& step) {
  const transport::kcptun::DialFunc dial = [this,
                                            ctx]() -> Task<Result<transport::kcptun::DialResult>> {
    Result<ServerSocket> server = co_await ListenServerUDP(ctx);
    if (!server) co_return server.error();
    co_return transport::kcptun::DialResult{std::move(server->socket), server->remote};
  };
  Result<conn::ConnPtr> raw = co_await plugin().kcptun->OpenStream(dial);
  if (!raw) co_return Errorf("%s connect error: %w", Addr(), raw.error());
  conn::ConnPtr server = *raw;
  co_return co_await StreamOver(ctx, server, step);
}

Error ShadowSocks::Close() {
  if (plugin().kcptun) plugin().kcptun->Close();
  return {};
}

Task<Result<constant::PacketConnPtr>> ShadowSocks::ListenPacketContext(
    context::ContextPtr ctx, constant::MetadataPtr metadata) {
  if (udp_over_tcp_) {
    Result<constant::ConnPtr> stream = co_await DialContext(ctx, metadata);
    if (!stream) co_return stream.error();
    if (Error err = co_await ResolveUDP(ctx, metadata)) {
      (*stream)->Close();
      co_return err;
    }
    conn::Addr destination;
    if (auto udp = metadata->UDPAddr()) destination = conn::Addr::Udp(udp->address(), udp->port());
    conn::PacketConnPtr pc =
        udp_over_tcp_version_ == uot::kLegacyVersion
            ? uot::NewConn(*stream)
            : uot::NewLazyConn(*stream,
                               uot::Request{.is_connect = false, .destination = destination});
    co_return NewPacketConn(common::net::packet::NewThreadSafePacketConn(std::move(pc)), *this);
  }

  if (Error err = co_await ResolveUDP(ctx, metadata)) co_return err;
  Result<ServerSocket> server = co_await ListenServerUDP(ctx);
  if (!server) co_return server.error();
  co_return NewPacketConn(method_->DialPacketConn(std::move(server->socket), server->remote),
                          *this);
}

}  // namespace tarsel::adapter::outbound
