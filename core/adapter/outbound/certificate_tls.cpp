#include "adapter/outbound/certificate_tls.h"

#include <memory>
#include <utility>

namespace tarsel::adapter::outbound {

transport::vmess::TLSConfig CertificateTLSSettings(const CertificateOption& option,
                                                   std::string host) {
  transport::vmess::TLSConfig tls;
  tls.Host = std::move(host);
  tls.SkipCertVerify = option.SkipCertVerify;
  tls.NameCertVerify = option.NameCertVerify;
  tls.FingerPrint = option.Fingerprint;
  tls.Certificate = option.Certificate;
  tls.PrivateKey = option.PrivateKey;
  return tls;
}

component::ca::Option CertificateCAOption(const CertificateOption& option,
                                          std::string server_name) {
  auto base = std::make_shared<component::ca::TLSConfig>();
  base->ServerName = std::move(server_name);
  base->InsecureSkipVerify = option.SkipCertVerify;
  return {.TLSConfig = base,
          .Fingerprint = option.Fingerprint,
          .NameCertVerify = option.NameCertVerify,
          .ZeroTrust = false,
          .Certificate = option.Certificate,
          .PrivateKey = option.PrivateKey};
}

}  // namespace tarsel::adapter::outbound
