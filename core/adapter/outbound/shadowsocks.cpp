#include "adapter/outbound/shadowsocks.h"

#include <boost/asio/ip/address.hpp>

#include "adapter/outbound/conn.h"
#include "adapter/outbound/resolve.h"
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

// The plug-ins an entry may name that this build does not carry yet.
const std::map<std::string, std::string, std::less<>> kPluginErrorNames = {
    {"v2ray-plugin", "v2ray-plugin"},
    {"gost-plugin", "gost-plugin"},
    {"shadow-tls", "shadow-tls-plugin"},
    {"restls", "restls-plugin"},
    {"jls", "jls-plugin"},
    {"kcptun", "kcptun-plugin"},
};
const Error kPluginNotSupported = Error::New("plugin not supported by this build");

// The destination the Shadowsocks request names: the metadata's host (or IP) and port, or,
// for UDP carried over the stream, the UDP-over-TCP marker of the configured version.
conn::Addr Destination(const constant::Metadata& metadata, const ShadowSocksOption& option) {
  if (metadata.NetWork == constant::UDP && option.UDPOverTCP) {
    return uot::MagicDestination(option.UDPOverTCPVersion);
  }
  const std::string host = metadata.String();
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(host, ec);
  if (!ec) return conn::Addr::Tcp(ip, metadata.DstPort);
  return conn::Addr::Domain("tcp", host, metadata.DstPort);
}

// The plug-in options as the plug-in's own record: tag "obfs", weakly typed.
template <class T>
Error DecodePluginOpts(const std::map<std::string, common::structure::Value>& opts, T* out) {
  static const common::structure::Decoder decoder = [] {
    common::structure::DecoderOptions options;
    options.TagKey = "obfs";
    options.LooseTypes = true;
    return common::structure::Decoder(std::move(options));
  }();
  common::structure::Value::Map entries;
  for (const auto& [key, value] : opts)
    entries.push_back({common::structure::Value::String(key), value});
  return decoder.Decode(common::structure::Value::MakeMap(std::move(entries)), out);
}

}  // namespace

const common::structure::FieldTable& SimpleObfsOption::StructureFields() {
  static const common::structure::FieldTable t = {
      Field("Mode", &SimpleObfsOption::Mode, R"(obfs:"mode,omitempty")"),
      Field("Host", &SimpleObfsOption::Host, R"(obfs:"host,omitempty")"),
  };
  return t;
}

const common::structure::FieldTable& ShadowSocksOption::StructureFields() {
  static const common::structure::FieldTable t = {
      Field("BasicOption", &ShadowSocksOption::Basic, R"(proxy:",squash")"),
      Field("Name", &ShadowSocksOption::Name, R"(proxy:"name")"),
      Field("Server", &ShadowSocksOption::Server, R"(proxy:"server")"),
      Field("Port", &ShadowSocksOption::Port, R"(proxy:"port")"),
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
  };
  return t;
}

Result<std::shared_ptr<ShadowSocks>> NewShadowSocks(const ShadowSocksOption& option) {
  const std::string addr = JoinServerAddr(option.Server, static_cast<uint16_t>(option.Port));
  auto method = transport::shadowsocks::method::Method::New(option.Cipher, option.Password);
  if (!method) {
    return Errorf("ss %s cipher: %s initialize error: %w", addr, option.Cipher, method.error());
  }
  if (auto plugin = kPluginErrorNames.find(option.Plugin); plugin != kPluginErrorNames.end()) {
    return Errorf("ss %s initialize %s error: %w", addr, plugin->second, kPluginNotSupported);
  }
  std::string plugin_mode;
  SimpleObfsOption obfs{.Mode = "", .Host = kDefaultObfsHost};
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
    plugin_mode = obfs.Mode;
  }
  ShadowSocksOption o = option;
  if (o.UDPOverTCPVersion == 0) o.UDPOverTCPVersion = uot::kLegacyVersion;
  if (o.UDPOverTCPVersion != uot::kLegacyVersion && o.UDPOverTCPVersion != uot::kVersion) {
    return Errorf("ss %s unknown udp over tcp protocol version: %d", addr, o.UDPOverTCPVersion);
  }

  BaseOption base;
  base.Name = o.Name;
  base.Addr = addr;
  base.Type = constant::AdapterType::Shadowsocks;
  base.ProviderName = o.Basic.ProviderName;
  base.UDP = o.UDP;
  base.TFO = o.Basic.TFO;
  base.MPTCP = o.Basic.MPTCP;
  base.Interface = o.Basic.Interface;
  base.RoutingMark = o.Basic.RoutingMark;
  base.Prefer = o.Basic.IPVersion;
  auto ss = std::make_shared<ShadowSocks>(std::move(base), std::move(o), std::move(*method),
                                          std::move(plugin_mode), std::move(obfs));
  return ss;
}

ShadowSocks::ShadowSocks(BaseOption base, ShadowSocksOption option,
                         transport::shadowsocks::method::MethodPtr method, std::string plugin_mode,
                         SimpleObfsOption obfs)
    : Base(std::move(base)),
      option_(std::move(option)),
      method_(std::move(method)),
      plugin_mode_(std::move(plugin_mode)),
      obfs_(std::move(obfs)) {
  dialer_ = option_.Basic.NewDialer(DialOptions());
}

constant::ProxyInfo ShadowSocks::ProxyInfo() const {
  constant::ProxyInfo info = Base::ProxyInfo();
  info.DialerProxy = option_.Basic.DialerProxy;
  info.SMUX = false;
  return info;
}

Task<Result<conn::ConnPtr>> ShadowSocks::StreamConnContext(context::ContextPtr ctx, conn::ConnPtr c,
                                                           const constant::Metadata& metadata) {
  if (plugin_mode_ == "tls") {
    c = transport::simple_obfs::NewTLSObfs(std::move(c), obfs_.Host);
  } else if (plugin_mode_ == "http") {
    c = transport::simple_obfs::NewHTTPObfs(std::move(c), obfs_.Host, std::to_string(option_.Port));
  }
  const conn::Addr destination = Destination(metadata, option_);
  if (c->NeedHandshake().value_or(false)) co_return method_->DialEarlyConn(c, destination);
  if (!ctx || !ctx->CanEnd()) co_return co_await method_->DialConn(c, destination);

  common::net::ContextGuard guard = common::net::SetupContextForConn(ctx, c);
  Result<conn::ConnPtr> s = co_await method_->DialConn(c, destination);
  Error err = s ? Error{} : s.error();
  co_await guard.Done(&err);
  if (err) co_return err;
  co_return s;
}

Task<Result<constant::ConnPtr>> ShadowSocks::DialContext(context::ContextPtr ctx,
                                                         constant::MetadataPtr metadata) {
  // Named: g++ 12 may destroy a temporary inside a co_await expression twice.
  const StreamStep step = [this, metadata](context::ContextPtr c, conn::ConnPtr s) {
    return StreamConnContext(std::move(c), std::move(s), *metadata);
  };
  co_return co_await DialStream(ctx, step);
}

Task<Result<constant::PacketConnPtr>> ShadowSocks::ListenPacketContext(
    context::ContextPtr ctx, constant::MetadataPtr metadata) {
  if (option_.UDPOverTCP) {
    Result<constant::ConnPtr> stream = co_await DialContext(ctx, metadata);
    if (!stream) co_return stream.error();
    if (Error err = co_await ResolveUDP(ctx, metadata)) {
      (*stream)->Close();
      co_return err;
    }
    conn::Addr destination;
    if (auto udp = metadata->UDPAddr()) destination = conn::Addr::Udp(udp->address(), udp->port());
    conn::PacketConnPtr pc =
        option_.UDPOverTCPVersion == uot::kLegacyVersion
            ? uot::NewConn(*stream)
            : uot::NewLazyConn(*stream,
                               uot::Request{.is_connect = false, .destination = destination});
    co_return NewPacketConn(common::net::packet::NewThreadSafePacketConn(std::move(pc)), *this);
  }

  if (Error err = co_await ResolveUDP(ctx, metadata)) co_return err;
  Result<boost::asio::ip::udp::endpoint> server = co_await resolveUDPAddr("udp", Addr(), Prefer());
  if (!server) co_return server.error();
  const conn::Addr remote = conn::Addr::Udp(server->address(), server->port());
  Result<conn::PacketConnPtr> pc = co_await dialer_->ListenPacket(ctx, "udp", "", remote);
  if (!pc) co_return pc.error();
  co_return NewPacketConn(method_->DialPacketConn(std::move(*pc), remote), *this);
}

}  // namespace tarsel::adapter::outbound
