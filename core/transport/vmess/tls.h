#pragma once
// The client TLS layer the stream protocols share (Trojan, VLESS, VMess and their transports):
// one record that says which TLS to speak, and the function that puts it on a stream.
//
// Of the TLS look-alike layers ShadowTLS, JLS and TLSMirror are part of this build (Restls is
// refused by the adapters, so the record has no place for it).
#include <optional>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "component/ca/tls_config.h"
#include "component/ech/config.h"
#include "component/tls/fingerprint.h"
#include "component/tls/reality_config.h"
#include "constant/context_fwd.h"
#include "transport/jls/server.h"
#include "transport/shadowtls/client.h"
#include "transport/tlsmirror/config.h"

namespace tarsel::transport::vmess {

struct TLSConfig {
  // The server name sent and verified.
  std::string Host;
  bool SkipCertVerify = false;
  // Verify the chain against this name instead of Host (empty: off).
  std::string NameCertVerify;
  // Certificate pin (empty: off).
  std::string FingerPrint;
  // Client certificate and key (empty: none).
  std::string Certificate;
  std::string PrivateKey;
  // Browser ClientHello: empty, "none", "random" or a browser name.
  std::string ClientFingerprint;
  // Offered ALPN protocols; absent offers none.
  std::optional<std::vector<std::string>> NextProtos;
  component::ech::ConfigPtr ECH;
  std::optional<component::tls::RealityConfig> Reality;
  // "shadow-tls-opts": the ShadowTLS camouflage instead of TLS, with the settings above.
  std::optional<shadowtls::Config> ShadowTLS;
  // "tlsmirror-opts": hidden records inside a real TLS session with the site behind the server;
  // that session is this record's TLS (fingerprint, ECH and certificate checks included).
  std::optional<tlsmirror::Config> TLSMirror;
  // "jls-opts": the JLS user; the handshake proves it with the server name, ALPN and
  // client fingerprint above (certificate keys do not apply: JLS checks the peer itself).
  std::optional<jls::User> JLS;
};

extern const Error kErrTLSMirrorNeedsServerName;
// "tlsmirror: server-name is required when certificate verification is enabled"

extern const Error kErrRealityNeedsFingerprint;
// "REALITY is based on uTLS, please set a client-fingerprint"

// The plain TLS client configuration of the record: server name, skip-verify and ALPN, completed
// with the pin, the name check and the client certificate. Fails on a bad pin or key pair.
Result<component::ca::TLSConfigPtr> ToStdConfig(TLSConfig config);

// Runs the TLS handshake on `c` as the record says (ShadowTLS, JLS, REALITY, a browser ClientHello
// with or without ECH, ECH alone, or standard TLS) and gives the TLS stream, which owns `c`. The
// context bounds the handshake. Errors are given unchanged and `c` is left to the caller to close.
common::net::conn::Task<Result<common::net::conn::ConnPtr>> StreamTLSConn(
    context::ContextPtr ctx, common::net::conn::ConnPtr c, TLSConfig config);

// The TLS handshake on `c` with a ready configuration: the engine's own client when `preset`
// shapes the ClientHello or `ech` encrypts it (OpenSSL can do neither), else OpenSSL's. A
// ClientHello shaped `for_websocket` offers only http/1.1. Gives the TLS stream, which owns `c`.
common::net::conn::Task<Result<common::net::conn::ConnPtr>> ClientHandshake(
    context::ContextPtr ctx, common::net::conn::ConnPtr c, component::ca::TLSConfigPtr config,
    std::optional<component::tls::ClientHelloPreset> preset, component::ech::ConfigPtr ech,
    bool for_websocket);

}  // namespace tarsel::transport::vmess
