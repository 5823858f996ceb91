#include "adapter/outbound/restls_plugin.h"

#include "adapter/outbound/plugin_opts.h"
#include "transport/restls/config.h"

namespace tarsel::adapter::outbound {

using common::structure::Field;

const common::structure::FieldTable& RestlsPluginOption::StructureFields() {
  using O = RestlsPluginOption;
  static const common::structure::FieldTable t = {
      Field("Host", &O::Host, R"(obfs:"host")"),
      Field("Password", &O::Password, R"(obfs:"password")"),
      Field("VersionHint", &O::VersionHint, R"(obfs:"version-hint")"),
      Field("RestlsScript", &O::RestlsScript, R"(obfs:"restls-script,omitempty")"),
      Field("Fingerprint", &O::Fingerprint, R"(obfs:"fingerprint,omitempty")"),
      Field("SkipCertVerify", &O::SkipCertVerify, R"(obfs:"skip-cert-verify,omitempty")"),
      Field("NameCertVerify", &O::NameCertVerify, R"(obfs:"name-cert-verify,omitempty")"),
      Field("ForceTLS12", &O::ForceTLS12, R"(obfs:"force-tls12,omitempty")"),
  };
  return t;
}

namespace {

Error CheckRestlsPlugin(const std::map<std::string, common::structure::Value>& opts,
                        const std::string& client_fingerprint) {
  RestlsPluginOption option;
  if (Error err = DecodePluginOpts(opts, &option)) return err;
  auto settings = transport::restls::NewRestlsConfig(
      option.Host, option.Password, option.VersionHint, option.RestlsScript, client_fingerprint);
  if (!settings) return settings.error();
  if (!option.Fingerprint.empty()) {
    if (Error err =
            transport::restls::SetFingerprint(*settings, option.Fingerprint, option.NameCertVerify))
      return err;
  }
  return transport::restls::ErrNotSupported;
}

}  // namespace

Error RestlsPluginError(const std::string& kind, const std::string& addr,
                        const std::map<std::string, common::structure::Value>& opts,
                        const std::string& client_fingerprint) {
  return Errorf("%s %s initialize restls-plugin error: %w", kind, addr,
                CheckRestlsPlugin(opts, client_fingerprint));
}

}  // namespace tarsel::adapter::outbound
