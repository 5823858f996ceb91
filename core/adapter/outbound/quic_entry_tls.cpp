#include "adapter/outbound/quic_entry_tls.h"

#include "adapter/outbound/certificate_tls.h"

namespace tarsel::adapter::outbound {

Result<QuicEntryTLS> NewQuicEntryTLS(const CertificateOption& certificate, std::string server_name,
                                     std::vector<std::string> alpn, const ECHOptions& ech) {
  component::ca::Option ca = CertificateCAOption(certificate, std::move(server_name));
  ca.TLSConfig->NextProtos = std::move(alpn);
  Result<component::ca::TLSConfigPtr> completed = component::ca::GetTLSConfig(ca);
  if (!completed) return completed.error();
  Result<component::ech::ConfigPtr> parsed = ech.Parse();
  if (!parsed) return parsed.error();
  return QuicEntryTLS{*completed, *parsed};
}

}  // namespace tarsel::adapter::outbound
