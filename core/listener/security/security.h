#pragma once
// The security layer of the stream listeners: standard TLS with the listener's certificate
// (client certificates optional), REALITY, or one of the camouflage layers, at most one of
// them; which one is decided once when the listener starts and then put in front of every
// accepted stream.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "component/tls/server_config.h"
#include "constant/tunnel.h"
#include "listener/config/jls.h"
#include "listener/config/shadow_tls.h"
#include "listener/config/stream_server.h"
#include "listener/config/tls_keys.h"
#include "listener/config/tlsmirror.h"
#include "listener/reality/builder.h"
#include "listener/reality/config.h"
#include "listener/security/tlsmirror_site.h"
#include "transport/jls/server.h"
#include "transport/shadowtls/server.h"

namespace tarsel::listener::security {

namespace conn = common::net::conn;

// The security keys of a listener entry: its TLS keys, and
struct Settings : config::TlsKeys {
  reality::Config RealityConfig;
  // The camouflage layers switched on ("tlsmirror-config" with a primary key, "shadow-tls",
  // "res-tls", "jls-config" with "enable").
  bool TLSMirror = false;
  bool ShadowTLS = false;
  bool ResTLS = false;
  bool JLS = false;
  // The "shadow-tls" block (used when `ShadowTLS` is on).
  config::ShadowTLS ShadowTLSLayer;
  // The "tlsmirror-config" block (used when `TLSMirror` is on).
  config::TLSMirror TLSMirrorLayer;
  // The "jls-config" block (used when `JLS` is on).
  config::JLSConfig JLSLayer;
  // Application protocols the TLS server offers, filled in by the listener.
  std::vector<std::string> NextProtos;
};

// Which modes a protocol listener offers besides TLS with a certificate.
struct Modes {
  bool Reality = false;
  bool TLSMirror = false;
  bool Camouflage = false;  // ShadowTLS, Restls, JLS
  // The streams come from mKCP, not TCP: the camouflage layers, which need TCP under them,
  // fail with "<layer> only supports TCP transports".
  bool OverMkcp = false;
};

// The client certificate policy a "client-auth-type" names (compared exactly; anything else
// is none), made "require-and-verify" by a "client-auth-cert" when it names none.
component::tls::ClientAuthType ClientAuthPolicy(const std::string& type, const std::string& cert);

// The layer one listener puts in front of its streams.
class Layer {
 public:
  // A stream bare: no layer.
  Layer() = default;

  // The mode in force: "" (none), "certificate", "reality", "shadow-tls", "tlsmirror" or "jls".
  const std::string& Mode() const { return mode_; }

  // Secures one accepted stream: its TLS, REALITY or camouflage handshake; without a layer the
  // stream itself. A REALITY or JLS client that is not ours is relayed to the site and then
  // fails here.
  conn::Task<Result<conn::ConnPtr>> Handshake(conn::ConnPtr raw) const;

  // Puts the layer in front of an accept callback: each stream is handshaken in a task of its
  // own on its executor, and only streams that pass reach `next`; the others are closed.
  std::function<void(conn::ConnPtr)> Guard(std::function<void(conn::ConnPtr)> next) const;

 private:
  friend Result<Layer> New(const Settings&, std::shared_ptr<constant::Tunnel>, const Modes&);
  friend Result<Layer> NewForProxy(const Settings&, std::shared_ptr<constant::Tunnel>);

  static conn::Task<void> SecureThenServe(Layer layer, std::function<void(conn::ConnPtr)> next,
                                          conn::ConnPtr raw);

  std::string mode_;
  component::tls::ServerContextPtr tls_;
  std::shared_ptr<const reality::Builder> reality_;
  std::shared_ptr<const transport::shadowtls::ServerConfig> shadow_tls_;
  std::shared_ptr<const TLSMirrorSite> tlsmirror_;
  std::shared_ptr<const transport::jls::ServerConfig> jls_;
};

// The procedure of the protocol listeners: TLS when both "certificate" and "private-key" are
// set; client certificates need it ("client-auth requires certificate"); at most one of the
// modes "certificate", "reality", "tlsmirror", "shadow-tls", "res-tls", "jls" (those `offered`
// counts) ("security modes are mutually exclusive: " and their names). ShadowTLS, TLSMirror and
// JLS reach their sites through `tunnel`; Restls and ECH keys are refused by name until this
// build serves them.
Result<Layer> New(const Settings& settings, std::shared_ptr<constant::Tunnel> tunnel,
                  const Modes& offered);

// The HTTP, SOCKS and mixed listeners' form: REALITY refuses a certificate ("certificate is
// unavailable in reality") and client certificates ("client-auth is unavailable in reality").
Result<Layer> NewForProxy(const Settings& settings, std::shared_ptr<constant::Tunnel> tunnel);

// The settings with these TLS keys and nothing else.
inline Settings SettingsOfKeys(const config::TlsKeys& keys) {
  Settings settings;
  static_cast<config::TlsKeys&>(settings) = keys;
  return settings;
}

// The TLS keys and the camouflage layers ("shadow-tls", "res-tls", "jls-config") of a
// protocol's settings record (AnyTLS, and the stream protocols below).
template <typename ServerConfig>
Settings CamouflageSettingsOf(const ServerConfig& config) {
  Settings settings = SettingsOfKeys(config);
  settings.ShadowTLS = config.ShadowTLS.Enable;
  settings.ShadowTLSLayer = config.ShadowTLS;
  settings.ResTLS = config.ResTLS.Enable;
  settings.JLS = config.JLSConfig.Enable;
  settings.JLSLayer = config.JLSConfig;
  return settings;
}

// The security keys of a stream protocol's entry (VMess, VLESS, Trojan name them alike); the
// transports it serves pick the offered application protocols: gRPC needs "h2", WebSocket
// "http/1.1".
inline Settings SettingsOf(const config::StreamServerKeys& config) {
  Settings settings = CamouflageSettingsOf(config);
  settings.RealityConfig = config.RealityConfig;
  if (!config.GrpcServiceName.empty()) settings.NextProtos.push_back("h2");
  if (!config.WsPath.empty()) settings.NextProtos.push_back("http/1.1");
  return settings;
}

}  // namespace tarsel::listener::security
