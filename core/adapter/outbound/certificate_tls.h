#pragma once
// The TLS settings an entry's certificate keys give: the stream settings the V2Ray-style
// adapters fill in before adding their own parts (client fingerprint, ALPN, ECH, REALITY,
// ShadowTLS), and the certificate-authority settings of the other TLS clients.
#include <string>

#include "adapter/outbound/option_fields.h"
#include "component/ca/tls_config.h"
#include "transport/vmess/tls.h"

namespace tarsel::adapter::outbound {

// The server name `host` and the certificate keys of `option`.
transport::vmess::TLSConfig CertificateTLSSettings(const CertificateOption& option,
                                                   std::string host);

// The settings GetTLSConfig completes for the server name `server_name` and the certificate keys
// of `option`; the caller adds the rest (ALPN) to its TLSConfig.
component::ca::Option CertificateCAOption(const CertificateOption& option, std::string server_name);

}  // namespace tarsel::adapter::outbound
