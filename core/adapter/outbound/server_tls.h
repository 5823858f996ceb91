#pragma once
// TLS to an adapter's server, for the adapters that offer it as an option ("tls: true").
#include <memory>
#include <string>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "component/ca/tls_config.h"
#include "constant/context_fwd.h"

namespace tarsel::adapter::outbound {

// The TLS client configuration an adapter's options ask for, or null without "tls". `Option`
// is an adapter's option struct with the usual certificate fields (SkipCertVerify,
// Fingerprint, NameCertVerify, Certificate, PrivateKey).
template <class Option>
Result<component::ca::TLSConfigPtr> NewServerTLSConfig(const Option& option,
                                                       const std::string& server_name) {
  if (!option.TLS) return component::ca::TLSConfigPtr{};
  auto base = std::make_shared<component::ca::TLSConfig>();
  base->InsecureSkipVerify = option.SkipCertVerify;
  base->ServerName = server_name;
  component::ca::Option ca;
  ca.TLSConfig = base;
  ca.Fingerprint = option.Fingerprint;
  ca.NameCertVerify = option.NameCertVerify;
  ca.ZeroTrust = false;
  ca.Certificate = option.Certificate;
  ca.PrivateKey = option.PrivateKey;
  return component::ca::GetTLSConfig(ca);
}

// The TLS handshake with the server at `addr` over `c` when `config` is set; otherwise `c`
// itself. Errors read "<addr> connect error: <cause>".
common::net::conn::Task<Result<common::net::conn::ConnPtr>> SecureServerConn(
    context::ContextPtr ctx, common::net::conn::ConnPtr c, component::ca::TLSConfigPtr config,
    std::string addr);

}  // namespace tarsel::adapter::outbound
