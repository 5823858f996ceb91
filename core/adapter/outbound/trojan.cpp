/*
 * Turns a "trojan" configuration entry into an outbound adapter and opens streams and UDP flows
 * through it. NewTrojan checks the entry, fills in defaults and builds the adapter, whose options,
 * key, security mode and cipher are then read but not changed. DialContext starts from a call on
 * the shared gRPC client or from a new stream to the server, and hands either to the same step.
 * StreamConnContext adds the transport layers, the optional Shadowsocks stream and the Trojan
 * header, in that order. UDP takes the same path and then frames its packets on the resulting
 * stream.
 */
#include "adapter/outbound/trojan.h"

#include <boost/asio/this_coro.hpp>

#include "adapter/outbound/certificate_tls.h"
#include "adapter/outbound/conn.h"
#include "adapter/outbound/grpc_client.h"
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/security_mode.h"
#include "adapter/outbound/socks_addr.h"
#include "adapter/outbound/stream_network.h"
#include "common/net/context_conn.h"
#include "common/net/packet/packet.h"
#include "component/tls/client.h"
#include "transport/trojan/header.h"
#include "transport/trojan/key.h"
#include "transport/trojan/packet.h"
#include "transport/vmess/websocket.h"

namespace tarsel::adapter::outbound {

namespace conn = common::net::conn;
namespace vmess = transport::vmess;
namespace trojan = transport::trojan;
using common::structure::Field;

const common::structure::FieldTable& WSOptions::StructureFields() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const common::structure::FieldTable t = {
      Field("Path", &WSOptions::Path, R"(proxy:"path,omitempty")"),
      Field("Headers", &WSOptions::Headers, R"(proxy:"headers,omitempty")"),
      Field("MaxEarlyData", &WSOptions::MaxEarlyData, R"(proxy:"max-early-data,omitempty")"),
      Field("EarlyDataHeaderName", &WSOptions::EarlyDataHeaderName,
            R"(proxy:"early-data-header-name,omitempty")"),
      Field("V2rayHttpUpgrade", &WSOptions::V2rayHttpUpgrade,
            R"(proxy:"v2ray-http-upgrade,omitempty")"),
      Field("V2rayHttpUpgradeFastOpen", &WSOptions::V2rayHttpUpgradeFastOpen,
            R"(proxy:"v2ray-http-upgrade-fast-open,omitempty")"),
  };
  return t;
}

// Takes both strings by value so they can be moved in. The port becomes decimal text: 443 is
// stored as "443".
vmess::WebsocketConfig WSOptions::Websocket(std::string host, int port,
                                            std::string client_fingerprint) const {
  vmess::WebsocketConfig ws;
  ws.Host = std::move(host);
  ws.Port = std::to_string(port);
  ws.Path = Path;
  ws.MaxEarlyData = MaxEarlyData;
  ws.EarlyDataHeaderName = EarlyDataHeaderName;
  ws.V2rayHttpUpgrade = V2rayHttpUpgrade;
  ws.V2rayHttpUpgradeFastOpen = V2rayHttpUpgradeFastOpen;
  ws.ClientFingerprint = std::move(client_fingerprint);
  return ws;
}

const common::structure::FieldTable& TrojanSSOption::StructureFields() {
  static const common::structure::FieldTable t = {
      Field("Enabled", &TrojanSSOption::Enabled, R"(proxy:"enabled,omitempty")"),
      Field("Method", &TrojanSSOption::Method, R"(proxy:"method,omitempty")"),
      Field("Password", &TrojanSSOption::Password, R"(proxy:"password,omitempty")"),
  };
  return t;
}

const common::structure::FieldTable& TrojanOption::StructureFields() {
  static const common::structure::FieldTable t = JoinFields({
      ServerEntryFields<TrojanOption>(),
      {
          Field("Password", &TrojanOption::Password, R"(proxy:"password")"),
          Field("ALPN", &TrojanOption::ALPN, R"(proxy:"alpn,omitempty")"),
          Field("SNI", &TrojanOption::SNI, R"(proxy:"sni,omitempty")"),
      },
      CertificateFields<TrojanOption>(),
      {
          Field("UDP", &TrojanOption::UDP, R"(proxy:"udp,omitempty")"),
          Field("Network", &TrojanOption::Network, R"(proxy:"network,omitempty")"),
      },
      SecurityLayerFields<TrojanOption>(),
      {
          Field("GrpcOpts", &TrojanOption::GrpcOpts, R"(proxy:"grpc-opts,omitempty")"),
          Field("WSOpts", &TrojanOption::WSOpts, R"(proxy:"ws-opts,omitempty")"),
          Field("SSOpts", &TrojanOption::SSOpts, R"(proxy:"ss-opts,omitempty")"),
          Field("ClientFingerprint", &TrojanOption::ClientFingerprint,
                R"(proxy:"client-fingerprint,omitempty")"),
      },
  });
  return t;
}

// Works on a copy because the server name and the cipher method may be filled in below; the
// caller's option stays as it was.
Result<std::shared_ptr<Trojan>> NewTrojan(const TrojanOption& option) {
  TrojanOption o = option;
  const std::string addr = JoinServerAddr(o.Server, static_cast<uint16_t>(o.Port));
  // Must come before the security keys are gathered, since they take this name. With server
  // "example.com" and no "sni", the TLS name, the WebSocket host and the gRPC host all become
  // "example.com".
  if (o.SNI.empty()) o.SNI = o.Server;

  Result<SecurityMode> security = ParseSecurityMode(o.Keys(o.SNI, o.ClientFingerprint));
  if (!security) return security.error();
  // A mode can parse and still be refused here. A restls entry with version hint "tls13" gets this
  // error, prefixed with "trojan example.com:443:", while hint "tls10" already fails in
  // ParseSecurityMode and carries no prefix.
  if (!security->Supported()) {
    return Errorf("trojan %s: %w", addr, SecurityMode::Refusal());
  }
  transport::shadowsocks::core::CipherPtr ss_cipher;
  // When "ss-opts" is not enabled the cipher stays null, which StreamConnContext reads as "no
  // Shadowsocks layer". The password is checked before the method, so {"enabled":true} alone
  // reports "empty password".
  if (o.SSOpts.Enabled) {
    if (o.SSOpts.Password.empty()) return Error::New("empty password");
    if (o.SSOpts.Method.empty()) o.SSOpts.Method = "AES-128-GCM";
    auto cipher = transport::shadowsocks::core::PickCipher(o.SSOpts.Method, {}, o.SSOpts.Password);
    if (!cipher) return cipher.error();
    ss_cipher = *cipher;
  }

  // Reads the name, UDP flag and basic options out of `o`, so it has to run before `o` is moved
  // into the adapter.
  BaseOption base = NewBaseOption(o.Name, addr, constant::AdapterType::Trojan, o.UDP, o.Basic);
  return std::make_shared<Trojan>(std::move(base), std::move(o), std::move(*security),
                                  std::move(ss_cipher));
}

// The initialisers depend on their order: Base reads option.Basic before `option` is moved away,
// and key_ is derived from option_, not from the moved-from parameter. option_ must therefore stay
// declared before key_.
Trojan::Trojan(BaseOption base, TrojanOption option, SecurityMode security,
               transport::shadowsocks::core::CipherPtr ss_cipher)
    : Base(std::move(base), option.Basic),
      option_(std::move(option)),
      key_(trojan::Key(option_.Password)),
      security_(std::move(security)),
      ss_cipher_(std::move(ss_cipher)) {
  // Done in the body because NewGunClient reads option_, security_ and the base's dialer. For
  // other networks gun_client_ stays null, and DialContext and Close branch on that.
  if (StreamNetworkNamed(option_.Network) == StreamNetwork::kGRPC) gun_client_ = NewGunClient();
}

namespace {

// The TLS settings of the direct path and of the gRPC connections (with the entry's layers
// `mode`): everything but the ALPN.
vmess::TLSConfig TLSSettings(const TrojanOption& o, const SecurityMode& mode) {
  return SecuredTLSSettings(o, o.SNI, o.ClientFingerprint, mode);
}

}  // namespace

std::unique_ptr<transport::gun::Client> Trojan::NewGunClient() const {
  return NewGrpcClient({.dialer = dialer_,
                        .addr = Addr(),
                        .tls = TLSSettings(option_, security_),
                        .host = option_.SNI,
                        .grpc = option_.GrpcOpts,
                        .max_connections = option_.GrpcOpts.MaxConnections});
}

// Without a gRPC client there is nothing held here to close, and the empty Error means success.
Error Trojan::Close() {
  return gun_client_ ? gun_client_->Close() : Error();
}

// Fills one shape per network: nothing for gRPC, `tls` for a plain stream, and for a WebSocket
// either `ws_camouflage` or `ws_tls`, not both.
StreamLayerSettings Trojan::LayerSettings(StreamNetwork network) const {
  StreamLayerSettings layers;
  // A gRPC call carries its own TLS, that of its connection.
  if (network == StreamNetwork::kGRPC) return layers;
  if (network != StreamNetwork::kWebSocket) {
    layers.tls = TLSSettings(option_, security_);
    // The default applies when "alpn" is absent. A list that is present but empty is kept, so
    // nothing is put in its place.
    layers.tls->NextProtos =
        option_.ALPN ? *option_.ALPN : std::vector<std::string>{"h2", "http/1.1"};
    return layers;
  }
  layers.ws = option_.WSOpts.Websocket(option_.SNI, option_.Port, option_.ClientFingerprint);
  for (const auto& [name, value] : option_.WSOpts.Headers)
    layers.ws.Headers[name].push_back(value);
  if (security_.shadow_tls || security_.jls) {
    // The camouflage first, then the WebSocket without TLS of its own.
    SecurityMode camouflage_only;
    // Copies just these two modes, so whatever else security_ holds does not reach the camouflage
    // handshake.
    camouflage_only.shadow_tls = security_.shadow_tls;
    camouflage_only.jls = security_.jls;
    layers.ws_camouflage = TLSSettings(option_, camouflage_only);
    // The WebSocket upgrade is an HTTP/1.1 request, so that is the one protocol offered; the
    // entry's "alpn" is not consulted on this branch.
    layers.ws_camouflage->NextProtos = std::vector<std::string>{"http/1.1"};
    return layers;
  }
  // The TLS settings below are made with an empty mode, so ECH has to travel in the WebSocket
  // configuration.
  layers.ws.ECHConfig = security_.ech;
  // Neither REALITY nor a browser-shaped handshake is used under a WebSocket: the WebSocket runs
  // its own ordinary TLS.
  layers.ws_tls = TLSSettings(option_, {});
  layers.ws_tls->ClientFingerprint.clear();
  layers.ws_tls->NextProtos = option_.ALPN ? *option_.ALPN : std::vector<std::string>{"http/1.1"};
  return layers;
}

// The context and stream are taken by value, so the coroutine owns its references while it is
// suspended.
Task<Result<conn::ConnPtr>> Trojan::Transport(context::ContextPtr ctx, conn::ConnPtr c) {
  StreamNetwork network = StreamNetworkNamed(option_.Network);
  // Trojan knows the WebSocket and gRPC networks; every other name is the TLS stream itself.
  if (network != StreamNetwork::kWebSocket && network != StreamNetwork::kGRPC)
    network = StreamNetwork::kTCP;
  Task<Result<conn::ConnPtr>> layering =
      StreamNetworkLayers(network, std::move(ctx), std::move(c), LayerSettings(network));
  co_return co_await std::move(layering);
}

Task<Result<conn::ConnPtr>> Trojan::StreamConnContext(context::ContextPtr ctx, conn::ConnPtr c,
                                                      const constant::Metadata& metadata) {
  // Everything needed from `metadata`, which is held by reference, is read before the first
  // suspension. A destination that cannot be encoded also fails here, before any handshake is
  // spent on it.
  Result<transport::socks5::Addr> destination = serializesSocksAddr(metadata);
  if (!destination) co_return destination.error();
  const uint8_t command =
      metadata.NetWork == constant::UDP ? trojan::kCommandUDP : trojan::kCommandTCP;

  Result<conn::ConnPtr> stream = co_await Transport(ctx, c);
  if (!stream) co_return Errorf("%s connect error: %w", Addr(), stream.error());
  conn::ConnPtr s = *stream;
  // Wrapped before the header is written, so the key, command and destination travel inside the
  // Shadowsocks stream.
  if (ss_cipher_) s = ss_cipher_->StreamConn(s);

  Error err;
  // The guard ties the stream to a context that can end while the header is being written. Done
  // receives the address of `err`, so the check below sees what it leaves there. A null context
  // takes the plain write.
  if (ctx && ctx->CanEnd()) {
    common::net::ContextGuard guard = common::net::SetupContextForConn(ctx, s);
    err = co_await trojan::WriteHeader(*s, key_, command, destination->view());
    co_await guard.Done(&err);
  } else {
    err = co_await trojan::WriteHeader(*s, key_, command, destination->view());
  }
  if (err) {
    // The caller receives just the error, so the layered stream must be closed here.
    s->Close();
    co_return Errorf("%s connect error: %w", Addr(), err);
  }
  co_return s;
}

Task<Result<constant::ConnPtr>> Trojan::DialContext(context::ContextPtr ctx,
                                                    constant::MetadataPtr metadata) {
  const StreamStep step = StreamConnStep(this, metadata);
  // Each dial is a new call on the one shared client, started on the executor of the running
  // coroutine; the step then runs on it as it would on a fresh stream.
  if (gun_client_) {
    const conn::Executor ex = co_await boost::asio::this_coro::executor;
    conn::ConnPtr call = gun_client_->Dial(ex);
    co_return co_await StreamOver(ctx, call, step);
  }
  co_return co_await DialStream(ctx, step);
}

Task<Result<constant::PacketConnPtr>> Trojan::ListenPacketContext(context::ContextPtr ctx,
                                                                  constant::MetadataPtr metadata) {
  // Runs before DialContext uses the metadata, and a failure ends the attempt before a stream is
  // opened.
  if (Error err = co_await ResolveUDP(ctx, metadata)) co_return err;
  Result<constant::ConnPtr> stream = co_await DialContext(ctx, metadata);
  if (!stream) co_return stream.error();
  co_return NewPacketConn(
      common::net::packet::NewThreadSafePacketConn(trojan::NewPacketConn(*stream)), *this);
}

}  // namespace tarsel::adapter::outbound
