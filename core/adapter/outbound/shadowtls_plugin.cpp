#include "adapter/outbound/shadowtls_plugin.h"

namespace tarsel::adapter::outbound {

using common::structure::Field;

const common::structure::FieldTable& ShadowTLSPluginOption::StructureFields() {
  using O = ShadowTLSPluginOption;
  static const common::structure::FieldTable t = {
      Field("Password", &O::Password, R"(obfs:"password,omitempty")"),
      Field("Host", &O::Host, R"(obfs:"host")"),
      Field("Fingerprint", &O::Fingerprint, R"(obfs:"fingerprint,omitempty")"),
      Field("Certificate", &O::Certificate, R"(obfs:"certificate,omitempty")"),
      Field("PrivateKey", &O::PrivateKey, R"(obfs:"private-key,omitempty")"),
      Field("SkipCertVerify", &O::SkipCertVerify, R"(obfs:"skip-cert-verify,omitempty")"),
      Field("NameCertVerify", &O::NameCertVerify, R"(obfs:"name-cert-verify,omitempty")"),
      Field("Version", &O::Version, R"(obfs:"version,omitempty")"),
      Field("ALPN", &O::ALPN, R"(obfs:"alpn,omitempty")"),
  };
  return t;
}

transport::shadowtls::ShadowTLSOption ShadowTLSPluginOption::ClientOption(
    const std::string& client_fingerprint) const {
  transport::shadowtls::ShadowTLSOption o;
  o.Password = Password;
  o.Host = Host;
  o.Fingerprint = Fingerprint;
  o.Certificate = Certificate;
  o.PrivateKey = PrivateKey;
  o.ClientFingerprint = client_fingerprint;
  o.SkipCertVerify = SkipCertVerify;
  o.NameCertVerify = NameCertVerify;
  o.Version = Version;
  o.ALPN = ALPN.value_or(std::vector<std::string>{"h2", "http/1.1"});
  return o;
}

}  // namespace tarsel::adapter::outbound
