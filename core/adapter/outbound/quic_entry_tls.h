#pragma once
// The TLS of the QUIC entries (Hysteria, Hysteria2, TUIC): their certificate keys, ALPN and
// "ech-opts" made into the settings their QUIC clients take.
#include <string>
#include <vector>

#include "adapter/outbound/ech_option.h"
#include "adapter/outbound/option_fields.h"
#include "common/errors/result.h"
#include "component/ca/tls_config.h"
#include "component/ech/config.h"

namespace tarsel::adapter::outbound {

struct QuicEntryTLS {
  component::ca::TLSConfigPtr config;
  component::ech::ConfigPtr ech;  // null without "ech-opts"
};

// The certificate keys for `server_name` with the ALPN `alpn`, completed by GetTLSConfig, and
// the parsed `ech`; the first error of either.
Result<QuicEntryTLS> NewQuicEntryTLS(const CertificateOption& certificate, std::string server_name,
                                     std::vector<std::string> alpn, const ECHOptions& ech);

}  // namespace tarsel::adapter::outbound
