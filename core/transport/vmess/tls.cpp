#include "transport/vmess/tls.h"

#include "component/tls/client.h"
#include "component/tls/engine/conn.h"
#include "component/tls/fingerprint.h"
#include "component/tls/reality.h"
#include "transport/jls/client.h"
#include "transport/tlsmirror/dial.h"

namespace tarsel::transport::vmess {

namespace nc = common::net::conn;
namespace tls = component::tls;

const Error kErrRealityNeedsFingerprint =
    Error::New("REALITY is based on uTLS, please set a client-fingerprint");

const Error kErrTLSMirrorNeedsServerName =
    Error::New("tlsmirror: server-name is required when certificate verification is enabled");

namespace {

// The application protocol a finished client handshake agreed on, from either TLS client.
std::string NegotiatedProtocolOf(nc::Conn& secured) {
  if (auto* standard = dynamic_cast<tls::Conn*>(&secured)) return standard->NegotiatedProtocol();
  if (auto* engine = dynamic_cast<tls::engine::Conn*>(&secured))
    return engine->State().NegotiatedProtocol();
  return "";
}

}  // namespace

Result<component::ca::TLSConfigPtr> ToStdConfig(TLSConfig config) {
  auto base = std::make_shared<component::ca::TLSConfig>();
  base->ServerName = config.Host;
  base->InsecureSkipVerify = config.SkipCertVerify;
  if (config.NextProtos) base->NextProtos = *config.NextProtos;
  component::ca::Option ca;
  ca.TLSConfig = base;
  ca.Fingerprint = config.FingerPrint;
  ca.NameCertVerify = config.NameCertVerify;
  ca.ZeroTrust = false;
  ca.Certificate = config.Certificate;
  ca.PrivateKey = config.PrivateKey;
  return component::ca::GetTLSConfig(ca);
}

nc::Task<Result<nc::ConnPtr>> StreamTLSConn(context::ContextPtr ctx, nc::ConnPtr c,
                                            TLSConfig config) {
  if (config.ShadowTLS) {
    shadowtls::ShadowTLSOption option;
    option.Password = config.ShadowTLS->Password;
    option.Version = config.ShadowTLS->Version;
    option.Host = config.Host;
    option.Fingerprint = config.FingerPrint;
    option.Certificate = config.Certificate;
    option.PrivateKey = config.PrivateKey;
    option.ClientFingerprint = config.ClientFingerprint;
    option.SkipCertVerify = config.SkipCertVerify;
    option.NameCertVerify = config.NameCertVerify;
    option.ALPN = config.NextProtos.value_or(std::vector<std::string>{});
    co_return co_await shadowtls::NewShadowTLS(std::move(ctx), std::move(c), option);
  }
  if (config.JLS) {
    auto jls_config = jls::NewClientConfig(config.Host, config.JLS->Username, config.JLS->Password,
                                           config.NextProtos);
    if (!jls_config) co_return jls_config.error();
    jls_config->ClientFingerprint = config.ClientFingerprint;
    co_return co_await jls::NewClient(std::move(ctx), std::move(c), &*jls_config);
  }
  Result<component::ca::TLSConfigPtr> std_config = ToStdConfig(config);
  if (!std_config) co_return std_config.error();
  // Looked up before the first suspension: `config` is the caller's and may not outlive it.
  auto [preset, found] = tls::GetFingerprint(config.ClientFingerprint);
  const std::optional<tls::RealityConfig> reality = config.Reality;
  const component::ech::ConfigPtr ech = config.ECH;

  if (config.TLSMirror) {
    if (config.Host.empty() && !config.SkipCertVerify) co_return kErrTLSMirrorNeedsServerName;
    std::optional<tls::ClientHelloPreset> shaped;
    if (found) shaped = preset;
    // The camouflage session is this layer's own TLS client, so it looks like any other.
    tlsmirror::CarrierHandshake handshake =
        [std_config = *std_config, shaped, ech](
            context::ContextPtr hctx,
            nc::ConnPtr end) -> nc::Task<Result<tlsmirror::CarrierSession>> {
      auto secured =
          co_await ClientHandshake(std::move(hctx), std::move(end), std_config, shaped, ech, false);
      if (!secured) co_return secured.error();
      co_return tlsmirror::CarrierSession{*secured, NegotiatedProtocolOf(**secured)};
    };
    auto hidden = co_await tlsmirror::Dial(std::move(ctx), std::move(c), *config.TLSMirror,
                                           std::move(handshake));
    if (!hidden) co_return hidden.error();
    co_return nc::ConnPtr(*hidden);
  }
  if (reality) {
    if (!found) co_return kErrRealityNeedsFingerprint;
    co_return co_await tls::GetRealityConn(std::move(ctx), std::move(c), (*std_config)->ServerName,
                                           *reality, preset);
  }
  std::optional<tls::ClientHelloPreset> shaped;
  if (found) shaped = preset;
  co_return co_await ClientHandshake(std::move(ctx), std::move(c), *std_config, shaped, ech, false);
}

nc::Task<Result<nc::ConnPtr>> ClientHandshake(context::ContextPtr ctx, nc::ConnPtr c,
                                              component::ca::TLSConfigPtr config,
                                              std::optional<tls::ClientHelloPreset> preset,
                                              component::ech::ConfigPtr ech, bool for_websocket) {
  if (preset || ech) {
    auto dial_config = co_await component::ech::ClientHandleUTLS(ctx, ech, config);
    if (!dial_config) co_return dial_config.error();
    std::shared_ptr<tls::engine::Conn> conn;
    if (preset) {
      auto made = tls::UClient(c, *dial_config, *preset);
      if (!made) co_return made.error();
      conn = *made;
      if (for_websocket) {
        if (Error err = tls::BuildWebsocketHandshakeState(*conn)) co_return err;
      }
    } else {
      conn = tls::engine::Client(c, *dial_config);
    }
    if (Error err = co_await conn->HandshakeContext(ctx)) co_return err;
    co_return nc::ConnPtr(conn);
  }
  auto conn = tls::Client(c, config);
  if (!conn) co_return conn.error();
  if (Error err = co_await (*conn)->HandshakeContext(ctx)) co_return err;
  co_return nc::ConnPtr(*conn);
}

}  // namespace tarsel::transport::vmess
