#include "adapter/outbound/security_mode.h"

#include "transport/restls/config.h"
#include "transport/tlsmirror/keys.h"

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
  tls.TLSMirror = mode.tlsmirror;
  tls.JLS = mode.jls;
  return tls;
}

namespace {

transport::tlsmirror::TrafficGenerator TLSMirrorPlan(const TLSMirrorTrafficGenerator& g) {
  transport::tlsmirror::TrafficGenerator plan;
  for (const TLSMirrorTrafficStep& s : g.Steps) {
    transport::tlsmirror::TrafficStep step;
    step.name = s.Name;
    step.host = s.Host;
    step.path = s.Path;
    step.method = s.Method;
    for (const TLSMirrorTrafficHeader& h : s.Headers)
      step.headers.push_back({h.Name, h.Value, h.Values});
    for (const TLSMirrorTrafficTransferCandidate& c : s.NextStep)
      step.next_step.push_back({c.Weight, c.GotoLocation});
    step.connection_ready = s.ConnectionReady;
    step.connection_recall_exit = s.ConnectionRecallExit;
    step.wait_time = {s.WaitTime.BaseNanoseconds, s.WaitTime.UniformRandomMultiplierNanoseconds};
    step.h2_do_not_wait_for_download_finish = s.H2DoNotWaitForDownloadFinish;
    plan.steps.push_back(std::move(step));
  }
  return plan;
}

}  // namespace

Result<std::optional<transport::tlsmirror::Config>> ParseTLSMirror(const TLSMirrorOptions& o) {
  const std::optional<TLSMirrorConfig> built = o.Build();
  if (!built) return std::optional<transport::tlsmirror::Config>();
  // A bad key is refused with the entry, not at each dial.
  if (auto key = transport::tlsmirror::DecodePrimaryKey(built->PrimaryKey); !key.ok())
    return key.error();
  transport::tlsmirror::Config c;
  c.primary_key = built->PrimaryKey;
  c.explicit_nonce_cipher_suites = built->ExplicitNonceCiphersuites;
  c.defer_instance_derived_write = {built->DeferBaseNanoseconds,
                                    built->DeferUniformRandomMultiplierNanoseconds};
  c.transport_layer_padding = built->TransportLayerPadding;
  c.sequence_watermarking_enabled = built->SequenceWatermarkingEnabled;
  if (built->ConnectionEnrolment) {
    c.connection_enrolment = transport::tlsmirror::ConnectionEnrolment{
        built->ConnectionEnrolment->PrimaryIngressOutbound,
        built->ConnectionEnrolment->PrimaryEgressOutbound};
  }
  if (built->EmbeddedTrafficGenerator)
    c.embedded_traffic_generator = TLSMirrorPlan(*built->EmbeddedTrafficGenerator);
  return std::optional<transport::tlsmirror::Config>(std::move(c));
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
  if (options.tlsmirror) {
    auto tlsmirror = ParseTLSMirror(*options.tlsmirror);
    if (!tlsmirror) return tlsmirror.error();
    out.tlsmirror = std::move(*tlsmirror);
  }
  const int set = int(out.shadow_tls.has_value()) + int(restls) + int(jls) +
                  int(out.reality.has_value()) + int(out.tlsmirror.has_value());
  std::string modes =
      JoinSecurityModes(out.shadow_tls.has_value(), restls, jls, out.reality.has_value());
  if (out.tlsmirror) modes += modes.empty() ? "TLSMirror" : ", TLSMirror";
  if (set > 1) return Error::New("security modes are mutually exclusive: " + modes);
  out.name = modes;
  return out;
}

}  // namespace tarsel::adapter::outbound
