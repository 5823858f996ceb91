#pragma once
// What the encrypted upstreams (DoT, DoH, DoQ) share: their TLS settings completed with the
// "name-cert-verify" name, the TLS client over a dialled stream, and the reading of an
// upstream's URL parameters.
#include <map>
#include <memory>
#include <string>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "component/ca/tls_config.h"
#include "component/tls/client.h"

namespace tarsel::dns {

// `settings` checked and completed by the certificate store, verifying the server's
// certificate for `name_cert_verify` when it is set.
Result<component::ca::TLSConfigPtr> UpstreamTLSConfig(component::ca::TLSConfigPtr settings,
                                                      const std::string& name_cert_verify);

// A TLS client (not yet shaken hands) over `stream`; on a failure the stream is closed.
Result<std::shared_ptr<component::tls::Conn>> UpstreamTLSClient(
    const common::net::conn::ConnPtr& stream, component::ca::TLSConfigPtr settings,
    const std::string& name_cert_verify);

// The value of URL parameter `key`; empty when it is not given.
std::string UpstreamParam(const std::map<std::string, std::string>& params, const char* key);

}  // namespace tarsel::dns
