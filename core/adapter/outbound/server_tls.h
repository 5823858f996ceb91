#pragma once
// TLS to an adapter's server, for the adapters that offer it as an option ("tls: true").
#include <memory>
#include <optional>
#include <string>

#include "adapter/outbound/certificate_tls.h"
#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "component/ca/tls_config.h"
#include "component/ech/config.h"
#include "component/tls/reality_config.h"
#include "constant/context_fwd.h"

namespace tarsel::adapter::outbound {

// The TLS client configuration an adapter's options ask for, or null without "tls". `Option`
// is an adapter's option struct with the certificate keys (a CertificateOption) and "tls".
template <class Option>
Result<component::ca::TLSConfigPtr> NewServerTLSConfig(const Option& option,
                                                       const std::string& server_name) {
  if (!option.TLS) return component::ca::TLSConfigPtr{};
  return component::ca::GetTLSConfig(CertificateCAOption(option, server_name));
}

// What an adapter's options ask of its TLS beyond the configuration: a browser's ClientHello
// ("client-fingerprint"), REALITY ("reality-opts", which needs a fingerprint) and ECH
// ("ech-opts"). Any of them takes the engine's own TLS client instead of OpenSSL's.
struct ServerTLSVariant {
  std::string ClientFingerprint;
  std::optional<component::tls::RealityConfig> Reality;
  component::ech::ConfigPtr ECH;
};

// The TLS handshake with the server at `addr` over `c` when `config` is set; otherwise `c`
// itself. `variant` (the adapter's, kept alive by it; null for none) picks the client. Errors
// read "<addr> connect error: <cause>". (A pointer, not a value: g++ 12 destroys a class-type
// default or braced argument of a coroutine twice.)
common::net::conn::Task<Result<common::net::conn::ConnPtr>> SecureServerConn(
    context::ContextPtr ctx, common::net::conn::ConnPtr c, component::ca::TLSConfigPtr config,
    std::string addr, const ServerTLSVariant* variant = nullptr);

}  // namespace tarsel::adapter::outbound
