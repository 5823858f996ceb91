#include "adapter/outbound/security_mode.h"

#include "transport/restls/config.h"

namespace tarsel::adapter::outbound {

const Error& SecurityMode::Refusal() {
  return transport::restls::ErrNotSupported;
}

std::string JoinSecurityModes(bool shadow_tls, bool restls, bool jls, bool reality) {
  const std::pair<bool, const char*> modes[] = {
      {shadow_tls, "ShadowTLS"}, {restls, "Restls"}, {jls, "JLS"}, {reality, "REALITY"}};
  std::string joined;
  for (const auto& [set, name] : modes) {
    if (!set) continue;
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return joined;
}

SecurityOptions SecurityLayerOption::Keys(std::string server_name,
                                          std::string client_fingerprint) const {
  return {.ech = &ECHOpts,
          .shadow_tls = &ShadowTLSOpts,
          .restls = &RestlsOpts,
          .jls = &JLSOpts,
          .reality = &RealityOpts,
          .server_name = std::move(server_name),
          .client_fingerprint = std::move(client_fingerprint)};
}

transport::vmess::TLSConfig SecuredTLSSettings(const CertificateOption& option, std::string host,
                                               std::string client_fingerprint,
                                               const SecurityMode& mode) {
  transport::vmess::TLSConfig tls = CertificateTLSSettings(option, std::move(host));
  tls.ClientFingerprint = std::move(client_fingerprint);
  tls.ECH = mode.ech;
  tls.Reality = mode.reality;
  tls.ShadowTLS = mode.shadow_tls;
  tls.JLS = mode.jls;
  return tls;
}

Result<SecurityMode> ParseSecurityMode(const SecurityOptions& options) {
  SecurityMode out;
  if (options.ech) {
    Result<component::ech::ConfigPtr> ech = options.ech->Parse();
    if (!ech) return ech.error();
    out.ech = std::move(*ech);
  }
  if (options.shadow_tls) {
    auto shadow_tls = options.shadow_tls->Parse();
    if (!shadow_tls) return shadow_tls.error();
    if (*shadow_tls) {
      out.shadow_tls =
          transport::shadowtls::Config{(*shadow_tls)->Password, (*shadow_tls)->Version};
    }
  }
  bool restls = false;
  if (options.restls) {
    auto parsed = options.restls->Parse(options.server_name, options.client_fingerprint);
    if (!parsed) return parsed.error();
    restls = parsed->has_value();
    if (restls) {
      const RestlsConfig& r = **parsed;
      auto settings = transport::restls::NewRestlsConfig(r.ServerName, r.Password, r.VersionHint,
                                                         r.Script, r.ClientFingerprint);
      if (!settings) return settings.error();
    }
  }
  if (options.jls) {
    auto parsed = options.jls->Parse();
    if (!parsed) return parsed.error();
    if (*parsed) out.jls = transport::jls::User{(*parsed)->UserName, (*parsed)->Password};
  }
  const bool jls = out.jls.has_value();
  if (options.reality) {
    auto reality = options.reality->Parse();
    if (!reality) return reality.error();
    out.reality = std::move(*reality);
  }
  const int set =
      int(out.shadow_tls.has_value()) + int(restls) + int(jls) + int(out.reality.has_value());
  const std::string modes =
      JoinSecurityModes(out.shadow_tls.has_value(), restls, jls, out.reality.has_value());
  if (set > 1) return Error::New("security modes are mutually exclusive: " + modes);
  out.name = modes;
  return out;
}

}  // namespace tarsel::adapter::outbound
